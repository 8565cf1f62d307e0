// Where the link's debug lines go: the library's debug output, or a sink a test installs.
#pragma once

namespace tavlink {

using DebugSink = void (*)(const char* text);

// nullptr restores the library's debug output.
void SetDebugSink(DebugSink sink);

// Sends text unchanged.
void DebugText(const char* text);
// Formats into a 4,096-byte buffer (longer texts are cut) and sends it followed by "\r\n".
void DebugLine(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

} // namespace tavlink
