// The main dialog (resource 102): the log switch, the Update button and the about box.
#pragma once

#include <windows.h>

namespace logmode::win32 {

// Runs the main dialog modally; returns when it has closed.
INT_PTR RunMainDialog(HINSTANCE instance);

// Shown when OK could not store the switch (the settings folder is missing); holds no path
// the user could not see anyway.
inline constexpr char kNotSavedText[] =
    "The log setting was not saved: C:\\DEDERIZAVOD\\RERUDU32.ini could not be written.";
inline constexpr char kProgramCaption[] = "VelmoJ2534LogMode";

} // namespace logmode::win32
