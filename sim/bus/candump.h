// candump's log format, one frame a line: "(1700000000.123456) can0 123#11223344". 11-bit
// identifiers take three hex digits, 29-bit ones eight; the data follows as hex bytes.
#pragma once

#include "sim/bus/can_frame.h"

#include <cstdint>
#include <string>

namespace sim {

// The interface name our captures give their frames.
inline constexpr const char* kCandumpInterface = "can0";

// One line (with its newline) for frame at unix_ns nanoseconds since 1970.
std::string candump_line(const CanFrame& frame, uint64_t unix_ns);

// Reads one line (without its newline). False with why when it is no classic CAN data frame
// (CAN FD "##", remote frames, a bad identifier, time or data, more than 8 bytes).
bool parse_candump_line(const std::string& line, CanFrame* frame, uint64_t* unix_ns,
                        std::string* why);

} // namespace sim
