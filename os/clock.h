// Local wall-clock time and absolute time for file ages.
#pragma once

#include <cstdint>

namespace os {

struct LocalTime {
    int year;   // e.g. 2026
    int month;  // 1-12
    int day;    // 1-31
    int hour;   // 0-23
    int minute; // 0-59
    int second; // 0-59
    int millisecond;
};

LocalTime local_time();

// Now, as milliseconds since 1970-01-01 UTC.
int64_t unix_time_ms();

} // namespace os
