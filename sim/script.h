// How the simulated VCI misbehaves on purpose: the knobs tests (and the command line) turn.
// Every setter may be called from any thread while the simulator runs; each takes effect
// from the next command or answer on.
#pragma once

#include "sim/message/message.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace sim {

class Script {
public:
    // Every answer goes out this many ms after its command (0: at once).
    Script& answer_delay_ms(uint32_t ms);
    // The answers of one function code wait this long instead.
    Script& answer_delay_ms(uint16_t code, uint32_t ms);
    // Commands of this code get no answer at all (or get it again: on = false).
    Script& no_answer(uint16_t code, bool on = true);
    // Answers of this code carry this status at offset 8 instead of the real one.
    Script& status(uint16_t code, uint32_t status);
    Script& clear_status(uint16_t code);
    // What we send is written in pieces of these sizes, in turn (empty: each frame whole),
    // with gap_ms between pieces so that they reach the host as separate reads.
    Script& split_chunks(std::vector<size_t> sizes, uint32_t gap_ms = 1);
    // These bytes are written between any two frames we send (and before the first).
    Script& garbage_between_frames(Bytes garbage);
    // This many marker records (Timestamp 255) for channel_key go out before each answer
    // (channel_key 0: the channel connected last).
    Script& markers_before_answers(uint32_t count, uint32_t channel_key = 0);
    // The connection is dropped right after the n-th command from now, once its answer (if
    // it gets one) has gone out (counted over every connection; 0: never).
    Script& drop_after_commands(uint32_t n);
    // While a host is connected, a received-message record (0x1004) with msg for
    // channel_key goes out every interval_ms (0: this one is not added).
    Script& unsolicited_every(uint32_t channel_key, uint32_t interval_ms, VehicleMsg msg);
    // Forgets every setting above.
    Script& reset();

    struct Answering {
        bool answer = true;
        uint32_t delay_ms = 0;
        std::optional<uint32_t> status;
        uint32_t markers = 0;
        uint32_t marker_key = 0;
    };
    // What to do with the answer to a command of this code.
    Answering answering(uint16_t code) const;
    struct Writing {
        std::vector<size_t> chunks;
        uint32_t gap_ms = 0;
        Bytes garbage;
    };
    Writing writing() const;
    struct Unsolicited {
        uint32_t channel_key = 0;
        uint32_t interval_ms = 0;
        VehicleMsg msg;
    };
    std::vector<Unsolicited> unsolicited() const;
    // Counts one command; true when the connection must drop after its answer.
    bool count_command_and_check_drop();

private:
    mutable std::mutex mu_;
    uint32_t delay_ms_ = 0;
    std::map<uint16_t, uint32_t> code_delay_;
    std::map<uint16_t, bool> no_answer_;
    std::map<uint16_t, uint32_t> status_;
    std::vector<size_t> chunks_;
    uint32_t gap_ms_ = 0;
    Bytes garbage_;
    uint32_t markers_ = 0;
    uint32_t marker_key_ = 0;
    uint32_t drop_after_ = 0;
    uint32_t since_drop_set_ = 0;
    std::vector<Unsolicited> unsolicited_;
};

} // namespace sim
