// One-line decoded views of link messages, for `vcisim --verbose`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// Name of a function code ("connect", "write", ...), or "unknown".
const char* function_name(uint16_t code);

// "0x1002 connect key=0x01000006 flags=0x0 baud=500000" for a command from the host,
// "0x1002 connect answer status=0x0" for an answer; unknown payloads as hexadecimal.
std::string describe_message(const uint8_t* msg, size_t len, bool from_host);

} // namespace sim
