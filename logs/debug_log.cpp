// Debug lines: the OS debug channel, formatted into a bounded buffer.
#include "logs/logs.h"

#include "os/debug.h"

#include <cstdio>
#include <cstring>

void DebugOutput(const char* text) {
    if (text != nullptr) {
        os::debug_output(text);
    }
}

void FormatDebugLine(std::span<char, kDebugLineSize> out, const char* format, va_list args) {
    std::memset(out.data(), 0, out.size());
    if (format != nullptr) {
        // Room for "\r\n" and the NUL stays free whatever the text's length.
        std::vsnprintf(out.data(), out.size() - 2, format, args);
    }
    const std::size_t len = std::strlen(out.data());
    out[len] = '\r';
    out[len + 1] = '\n';
    out[len + 2] = '\0';
}

void WriteDebugLine(const char* format, ...) {
    char line[kDebugLineSize];
    va_list args;
    va_start(args, format);
    FormatDebugLine(line, format, args);
    va_end(args);
    os::debug_output(line);
}
