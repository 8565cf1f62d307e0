#include "link/link_debug.h"

#include "logs/logs.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tavlink {

namespace {
std::atomic<DebugSink> g_sink{nullptr};
}

void SetDebugSink(DebugSink sink) {
    g_sink.store(sink);
}

void DebugText(const char* text) {
    const DebugSink sink = g_sink.load();
    if (sink != nullptr) {
        sink(text);
    } else {
        DebugOutput(text);
    }
}

void DebugLine(const char* format, ...) {
    char line[4096];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line - 2, format, args);
    va_end(args);
    size_t len = n < 0 ? 0 : static_cast<size_t>(n);
    if (len > sizeof line - 3) {
        len = sizeof line - 3;
    }
    line[len] = '\r';
    line[len + 1] = '\n';
    line[len + 2] = '\0';
    DebugText(line);
}

} // namespace tavlink
