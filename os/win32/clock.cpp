// Time on Win32: local wall-clock time, UTC milliseconds, sleeps and the tick counter.
#include "os/clock.h"
#include "os/thread.h"
#include "os/win32/filetime.h"

#include <windows.h>

namespace os {

LocalTime local_time() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return LocalTime{st.wYear,   st.wMonth,  st.wDay,         st.wHour,
                     st.wMinute, st.wSecond, st.wMilliseconds};
}

int64_t unix_time_ms() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return win32::filetime_to_unix_ms(ft);
}

void sleep_ms(uint32_t ms) {
    Sleep(ms);
}

uint32_t tick_ms() {
    return GetTickCount();
}

uint64_t tick_us() {
    // The frequency is fixed at boot: asked once, not on every pass of a spinning wait.
    static const uint64_t hz = [] {
        LARGE_INTEGER freq;
        QueryPerformanceFrequency(&freq);
        return static_cast<uint64_t>(freq.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
    return ticks / hz * 1000000u + ticks % hz * 1000000u / hz;
}

} // namespace os
