// Paths on Win32: Windows paths are used as they are.
#include "os/paths.h"

#include <windows.h>

#include <vector>

namespace os {

std::string host_executable_path() {
    std::vector<char> buf(MAX_PATH);
    for (;;) {
        const DWORD size = static_cast<DWORD>(buf.size());
        const DWORD n = GetModuleFileNameA(nullptr, buf.data(), size);
        if (n == 0) {
            return std::string();
        }
        // A full buffer means the path was cut; long-path hosts get more room.
        if (n < size || size >= 32768) {
            return std::string(buf.data(), n < size ? n : size);
        }
        buf.resize(buf.size() * 2);
    }
}

std::string native_path(const std::string& windows_path) {
    return windows_path;
}

std::string root_dir() {
    return std::string();
}

} // namespace os
