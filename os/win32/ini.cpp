// INI profile files on Win32: the platform's own profile functions, which read whatever the
// path names. A path that is no regular file of at most kMaxReadFileSize bytes reads as a
// missing file, as on Linux.
#include "os/ini.h"
#include "os/file.h"

#include <windows.h>

#include <vector>

namespace os {

namespace {
// The profile functions cut a value at the buffer; values beyond this are not ours.
constexpr DWORD kMaxValue = 65536;

bool readable_profile(const char* path) {
    File f;
    if (path == nullptr || !f.open_read(path)) {
        return false;
    }
    const int64_t size = f.size();
    return size >= 0 && size <= static_cast<int64_t>(kMaxReadFileSize);
}

} // namespace

int ini_read_int(const char* path, const char* section, const char* key, int default_value) {
    if (!readable_profile(path)) {
        return default_value;
    }
    // A negative value comes back as its two's complement in the unsigned result.
    return static_cast<int>(GetPrivateProfileIntA(section, key, default_value, path));
}

std::string ini_read_string(const char* path, const char* section, const char* key,
                            const char* default_value) {
    if (!readable_profile(path)) {
        // What the profile function gives for a missing file: the default without its
        // trailing blanks.
        std::string fallback = default_value != nullptr ? default_value : "";
        while (!fallback.empty() && fallback.back() == ' ') {
            fallback.pop_back();
        }
        return fallback;
    }
    std::vector<char> buf(256);
    for (;;) {
        const DWORD size = static_cast<DWORD>(buf.size());
        const DWORD n =
            GetPrivateProfileStringA(section, key, default_value, buf.data(), size, path);
        // n == size - 1 means the value may have been cut: try again with more room.
        if (n + 1 < size || size >= kMaxValue) {
            return std::string(buf.data(), n < size ? n : size - 1);
        }
        buf.resize(buf.size() * 2);
    }
}

bool ini_write_string(const char* path, const char* section, const char* key, const char* value) {
    return WritePrivateProfileStringA(section, key, value, path) != 0;
}

} // namespace os
