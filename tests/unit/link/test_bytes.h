// Helpers of the link tests: hex strings to bytes, commands with a filled-in header.
#pragma once

#include "link/frame_codec.h"
#include "link/le_bytes.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace linktest {

using Bytes = std::vector<uint8_t>;

// "02 0D 00" -> {0x02, 0x0D, 0x00}
inline Bytes Hex(const std::string& text) {
    Bytes out;
    unsigned v = 0;
    int digits = 0;
    for (char c : text) {
        int d = -1;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        }
        if (d < 0) {
            continue;
        }
        v = v * 16 + static_cast<unsigned>(d);
        if (++digits == 2) {
            out.push_back(static_cast<uint8_t>(v));
            v = 0;
            digits = 0;
        }
    }
    return out;
}

// A command of len bytes (at least 8) with code, a counting payload and its checksum.
inline Bytes Command(size_t len, uint16_t code) {
    Bytes cmd(len);
    for (size_t i = 8; i < len; ++i) {
        cmd[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    tavlink::WriteU16(cmd.data(), static_cast<uint16_t>(len));
    tavlink::WriteU16(cmd.data() + 2, code);
    tavlink::FinishCommand(cmd.data(), cmd.size());
    return cmd;
}

} // namespace linktest
