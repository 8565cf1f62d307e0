// The installer is held with read sharing only, and the shell is asked for the started
// process, so the hold lasts until the installer's process has opened its own file.
#include "logmode/win32/installer_start.h"

#include <windows.h>

#include <shellapi.h>

namespace logmode::win32 {

std::wstring WidenAnsi(const std::string& text) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), n);
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

HeldInstaller::HeldInstaller(const std::string& path) : path_(path), wide_path_(WidenAnsi(path)) {
    // No FILE_SHARE_WRITE and no FILE_SHARE_DELETE: while this handle is open nobody can write
    // the file, replace it by a rename or delete it.
    HANDLE file = CreateFileW(wide_path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        open_error_ = GetLastError();
        return;
    }
    handle_ = file;
}

HeldInstaller::~HeldInstaller() {
    if (handle_ != nullptr) {
        CloseHandle(static_cast<HANDLE>(handle_));
    }
}

bool StartInstaller(const HeldInstaller& installer) {
    if (!installer.held()) {
        return false;
    }
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    // The process handle: the hold ends only after the process exists.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = installer.wide_path().c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        return false;
    }
    if (info.hProcess != nullptr) {
        CloseHandle(info.hProcess);
    }
    return true;
}

} // namespace logmode::win32
