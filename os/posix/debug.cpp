// Debug output on POSIX: the system log at debug level, and standard error when asked for.
#include "os/debug.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace os {

namespace {

std::once_flag g_log_opened;

void write_all(int fd, const char* text, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n <= 0) {
            return;
        }
        text += n;
        size -= static_cast<size_t>(n);
    }
}

} // namespace

void debug_output(const char* text) {
    if (text == nullptr) {
        return;
    }
    const size_t size = std::strlen(text);
    // The system log is line based and ends each record itself: a trailing line end of ours
    // would only show up there as escape codes.
    size_t line = size;
    while (line > 0 && (text[line - 1] == '\n' || text[line - 1] == '\r')) {
        --line;
    }
    std::call_once(g_log_opened, [] { openlog("TAVJPS32", LOG_PID, LOG_USER); });
    syslog(LOG_DEBUG, "%.*s", static_cast<int>(line), text);

    const char* to_stderr = std::getenv("TAVJ2534_DEBUG");
    if (to_stderr != nullptr && std::strcmp(to_stderr, "1") == 0) {
        write_all(STDERR_FILENO, text, size);
    }
}

} // namespace os
