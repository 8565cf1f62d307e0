#include "tests/support/hostile_file.h"

#include <windows.h>

namespace testsupport {

namespace {

// Wine's own export: the Unix path of a Windows path, allocated on the process heap.
using UnixFileName = char*(CDECL*)(const wchar_t*);

std::string UnixPath(const std::string& windows_path) {
    const auto unix_file_name = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (unix_file_name == nullptr) {
        return {}; // not Wine
    }
    const std::wstring wide(windows_path.begin(), windows_path.end());
    char* native = unix_file_name(wide.c_str());
    if (native == nullptr) {
        return {};
    }
    std::string path = native;
    HeapFree(GetProcessHeap(), 0, native);
    return path;
}

// Whether the folder lists the name: the one look that sees a FIFO under Wine too (the
// attribute calls fail on it).
bool Listed(const std::string& windows_path) {
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(windows_path.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        return false;
    }
    FindClose(find);
    return true;
}

// Wine starts a Unix program named by its Unix path like any other, but its handle cannot be
// waited for: the outcome is looked for in the folder instead, for up to 5 s.
bool RunUnix(std::string command, const std::string& windows_path, bool listed_after) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int i = 0; i < 250; ++i) {
        if (Listed(windows_path) == listed_after) {
            return true;
        }
        Sleep(20);
    }
    return false;
}

// The Unix path, when it is one the command lines below can carry; else empty.
std::string CommandPath(const std::string& windows_path) {
    const std::string native = UnixPath(windows_path);
    return native.find_first_of(" \"") == std::string::npos ? native : std::string();
}

} // namespace

void RemoveHostileFile(const std::string& windows_path) {
    const std::string native = CommandPath(windows_path);
    if (!native.empty()) {
        RunUnix("/bin/rm -f " + native, windows_path, false);
    }
}

bool MakeHostileFile(const std::string& windows_path, Hostile kind) {
    const std::string native = CommandPath(windows_path);
    if (native.empty() || !RunUnix("/bin/rm -f " + native, windows_path, false)) {
        return false;
    }
    return RunUnix(kind == Hostile::Fifo ? "/usr/bin/mkfifo " + native
                                         : "/bin/ln -s /dev/zero " + native,
                   windows_path, true);
}

} // namespace testsupport
