// A CAN data frame on the simulated bus, and its length on the wire.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

struct CanFrame {
    uint32_t id = 0;
    bool extended = false; // 29-bit identifier
    uint8_t dlc = 0;
    uint8_t data[8] = {};
};

// Bits the frame occupies on the bus: start of frame to the end of the intermission, with the
// stuff bits its own content needs (a complemented bit after five equal ones, from the start
// of frame to the end of the CRC).
uint32_t can_frame_bits(const CanFrame& frame);

// Nanoseconds one frame takes at bit_rate.
uint64_t can_frame_ns(const CanFrame& frame, uint32_t bit_rate);

} // namespace sim
