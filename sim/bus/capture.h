// A capture of CAN frames as a file that Wireshark, tshark and the can-utils read: pcapng
// with the SocketCAN link type, or candump's log format for a name ending in ".log". Each
// frame is written and flushed on its own, so a live reader sees it at once and a capture
// cut short (the process killed) is a valid file up to its last frame.
#pragma once

#include "sim/bus/can_frame.h"
#include "sim/message/message.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// The pcapng file's start: a section header, then one interface (SocketCAN, nanosecond
// time stamps).
Bytes pcapng_start();
// One enhanced packet block: the SocketCAN frame (big-endian identifier, 0x80000000 for
// 29 bits) stamped unix_ns nanoseconds since 1970.
Bytes pcapng_frame(const CanFrame& frame, uint64_t unix_ns);

class Capture {
public:
    enum class Format { Pcapng, CandumpLog };

    // "-" is standard output (pcapng). Null with why when the file cannot be made.
    static std::unique_ptr<Capture> open(const std::string& path, std::string* why);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    Format format() const { return format_; }
    // False once a write failed (a reader that went away): later frames are dropped.
    bool write(const CanFrame& frame, uint64_t unix_ns);

private:
    Capture(std::FILE* file, bool owned, Format format);
    bool put(const void* data, size_t size);

    std::FILE* file_;
    bool owned_;
    Format format_;
    bool failed_ = false;
};

} // namespace sim
