// The texts that describe the core's last error: the library's own codes have their own text,
// every other value (0 and the J2534 status codes included) "Error Not Define[<decimal>]".
#pragma once

#include <cstddef>
#include <cstdint>

// The library's own last-error codes; never returned by an export.
inline constexpr uint32_t kLastErrorNotSent = 0x1001;
inline constexpr uint32_t kLastErrorNoAnswer = 0x1002;
inline constexpr uint32_t kLastErrorVciOperation = 0x1003;
inline constexpr uint32_t kLastErrorNotSupported = 0x1004;
inline constexpr uint32_t kLastErrorNotOpen = 0x10000000;

// Writes the description of lastError, NUL-terminated, into text (at most size bytes).
void FormatLastErrorText(uint32_t lastError, char* text, std::size_t size);
