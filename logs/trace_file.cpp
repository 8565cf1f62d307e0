// The plain trace file: one time-stamped line per call, opened and closed each time.
#include "logs/logs.h"

#include "os/clock.h"
#include "os/file.h"

#include <cstdio>
#include <cstring>

std::atomic<uint32_t> g_TraceFileFlag{0};

namespace {

// The line end the caller's text finishes with, kept when the line has to be cut.
const char* LineEndOf(const char* text) {
    const std::size_t len = std::strlen(text);
    if (len >= 2 && text[len - 2] == '\r' && text[len - 1] == '\n') {
        return "\r\n";
    }
    if (len >= 1 && text[len - 1] == '\n') {
        return "\n";
    }
    return "";
}

} // namespace

void WriteTraceLine(const char* path, const char* text) {
    if (path == nullptr) {
        return;
    }
    if (text == nullptr) {
        text = "";
    }
    const os::LocalTime t = os::local_time();
    char line[kTraceLineSize];
    const int n = std::snprintf(line, sizeof line, "%02d:%02d:%03d>%s", t.minute, t.second,
                                t.millisecond, text);
    if (n < 0) {
        return;
    }
    std::size_t len = static_cast<std::size_t>(n);
    if (len >= sizeof line) {
        len = sizeof line - 1;
        const char* end = LineEndOf(text);
        const std::size_t end_len = std::strlen(end);
        std::memcpy(line + len - end_len, end, end_len);
    }
    // Failures are ignored: a line whose open collides with another thread's is lost.
    os::File file;
    if (file.open_append(path, os::FileShare::None)) {
        file.write(line, len);
        file.close();
    }
}
