// Holding a verified installer and starting it with the shell.
#pragma once

#include <string>

namespace logmode::win32 {

// The downloaded installer, open from before its signature check until its process has
// started. Others may read it but not write, rename or delete it, so the file that was checked
// is the file that runs (C:\DEDERIZAVOD\UpdateFile is writable by every user).
class HeldInstaller {
public:
    explicit HeldInstaller(const std::string& path);
    ~HeldInstaller();
    HeldInstaller(const HeldInstaller&) = delete;
    HeldInstaller& operator=(const HeldInstaller&) = delete;

    bool held() const { return handle_ != nullptr; }
    void* handle() const { return handle_; }
    const std::string& path() const { return path_; }
    const std::wstring& wide_path() const { return wide_path_; }
    // GetLastError of the open when it failed, else 0.
    unsigned long open_error() const { return open_error_; }

private:
    std::string path_;
    std::wstring wide_path_;
    void* handle_ = nullptr;
    unsigned long open_error_ = 0;
};

// The text in the ANSI code page as UTF-16 (empty when it cannot be converted).
std::wstring WidenAnsi(const std::string& text);

// Opens the held file with the shell's "open" verb, no parameters, normal window, and returns
// once its process exists (not waiting for it to end); the file stays held until then. True
// when the shell reports that it started it. Nothing is started from a file that is not held.
bool StartInstaller(const HeldInstaller& installer);

} // namespace logmode::win32
