// A scripted ISO 15765-2 misbehaviour of one end: how it answers a first frame it receives
// (flow control WAIT a number of times, OVFLW, or a late flow control), or what goes wrong in
// the consecutive frames it sends (one left out, or one with a wrong sequence number).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

struct IsoTpFault {
    enum class Kind { Wait, Overflow, LateFlowControl, DropConsecutive, WrongSequence };
    Kind kind = Kind::Wait;
    uint32_t waits = 0;     // Wait: WAIT frames before the clear-to-send
    uint32_t wait_ms = 100; // Wait: between them
    uint32_t delay_ms = 0;  // LateFlowControl: the flow control this much after the first frame
    uint32_t frame = 1;     // DropConsecutive, WrongSequence: which consecutive frame (from 1)
    uint32_t count = 0;     // messages it applies to (0: all)

    bool on_receive() const {
        return kind == Kind::Wait || kind == Kind::Overflow || kind == Kind::LateFlowControl;
    }
};

inline constexpr size_t kMaxIsoTpFaults = 8; // per ECU
inline constexpr uint32_t kMaxIsoTpWaits = 100;

} // namespace sim
