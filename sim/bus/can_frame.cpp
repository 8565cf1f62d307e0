#include "sim/bus/can_frame.h"

#include <vector>

namespace sim {

namespace {

void push_bits(std::vector<bool>& bits, uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i)
        bits.push_back(((value >> i) & 1u) != 0);
}

uint16_t crc15(const std::vector<bool>& bits) {
    uint16_t crc = 0;
    for (bool b : bits) {
        const bool top = ((crc >> 14) & 1u) != 0;
        crc = static_cast<uint16_t>((crc << 1) & 0x7FFF);
        if (b != top)
            crc ^= 0x4599;
    }
    return crc;
}

} // namespace

uint32_t can_frame_bits(const CanFrame& frame) {
    const uint8_t dlc = frame.dlc > 8 ? 8 : frame.dlc;
    std::vector<bool> bits;
    bits.reserve(160);
    bits.push_back(false); // start of frame
    if (frame.extended) {
        push_bits(bits, (frame.id >> 18) & 0x7FF, 11);
        bits.push_back(true); // SRR
        bits.push_back(true); // IDE
        push_bits(bits, frame.id & 0x3FFFF, 18);
        bits.push_back(false); // RTR
        push_bits(bits, 0, 2); // r1, r0
    } else {
        push_bits(bits, frame.id & 0x7FF, 11);
        bits.push_back(false); // RTR
        bits.push_back(false); // IDE
        bits.push_back(false); // r0
    }
    push_bits(bits, dlc, 4);
    for (uint8_t i = 0; i < dlc; ++i)
        push_bits(bits, frame.data[i], 8);
    push_bits(bits, crc15(bits), 15);
    uint32_t stuffed = 0;
    int run = 0;
    bool last = false;
    for (size_t i = 0; i < bits.size(); ++i) {
        if (i > 0 && bits[i] == last) {
            ++run;
        } else {
            run = 1;
            last = bits[i];
        }
        if (run == 5) {
            // The stuff bit is the complement and starts a run of its own.
            ++stuffed;
            last = !last;
            run = 1;
        }
    }
    // CRC delimiter, ACK slot and delimiter, end of frame, intermission.
    return static_cast<uint32_t>(bits.size()) + stuffed + 1 + 2 + 7 + 3;
}

uint64_t can_frame_ns(const CanFrame& frame, uint32_t bit_rate) {
    if (bit_rate == 0)
        return 0;
    return static_cast<uint64_t>(can_frame_bits(frame)) * 1000000000ull / bit_rate;
}

} // namespace sim
