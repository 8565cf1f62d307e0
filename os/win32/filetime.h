// FILETIME <-> Unix milliseconds, shared by the Win32 clock and file backends.
#pragma once

#include <cstdint>
#include <windows.h>

namespace os::win32 {

// 100 ns intervals between 1601-01-01 (FILETIME) and 1970-01-01 (Unix).
inline constexpr int64_t kUnixEpochIn100ns = 116444736000000000LL;

inline int64_t filetime_to_unix_ms(const FILETIME& ft) {
    const uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // Floor division, so times before 1970 stay ordered.
    const int64_t since_epoch = static_cast<int64_t>(t) - kUnixEpochIn100ns;
    return since_epoch >= 0 ? since_epoch / 10000 : -((-since_epoch + 9999) / 10000);
}

inline FILETIME unix_ms_to_filetime(int64_t unix_ms) {
    const uint64_t t = static_cast<uint64_t>(unix_ms * 10000 + kUnixEpochIn100ns);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
    return ft;
}

} // namespace os::win32
