// The application object of VelmoJ2534LogMode.exe: registers the common controls, runs the
// main dialog modally and ends; there is no message loop of its own.
#include "logmode/win32/main_dialog.h"

#include <windows.h>

#include <commctrl.h>

namespace {

int RunApp(HINSTANCE instance) {
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES | ICC_DATE_CLASSES | ICC_USEREX_CLASSES | ICC_COOL_CLASSES |
                     ICC_INTERNET_CLASSES | ICC_PAGESCROLLER_CLASS | ICC_NATIVEFNTCTL_CLASS |
                     ICC_STANDARD_CLASSES | ICC_LINK_CLASS;
    InitCommonControlsEx(&controls);
    logmode::win32::RunMainDialog(instance);
    return 0;
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    try {
        return RunApp(instance);
    } catch (...) {
        return 1;
    }
}
