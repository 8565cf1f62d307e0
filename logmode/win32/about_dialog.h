// The about box (resource 100), opened from the main dialog's system menu.
#pragma once

#include <windows.h>

namespace logmode::win32 {

void ShowAboutBox(HINSTANCE instance, HWND owner);

} // namespace logmode::win32
