// The state a dialog procedure works on: the pointer given to DialogBoxParam, kept in the
// dialog's DWLP_USER from WM_INITDIALOG on.
#pragma once

#include <windows.h>

namespace logmode::win32 {

// nullptr for the few messages that come before WM_INITDIALOG.
template <typename State> State* BoundDialogState(HWND dialog, UINT message, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, lparam);
    }
    return reinterpret_cast<State*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

} // namespace logmode::win32
