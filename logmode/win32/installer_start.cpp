// The shell starts the installer; the program does not wait for it.
#include "logmode/win32/installer_start.h"

#include <windows.h>

#include <shellapi.h>

namespace logmode::win32 {

bool StartInstaller(const std::string& path) {
    const HINSTANCE result =
        ShellExecuteA(nullptr, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Values above 32 mean success.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

} // namespace logmode::win32
