// Command builders for the simulator's tests.
#pragma once

#include "sim/device/device.h"
#include "sim/message/message.h"

#include <initializer_list>
#include <vector>

namespace simtest {

using sim::Bytes;

inline Bytes Command(uint16_t code, const Bytes& payload = {}, uint16_t remaining = 0) {
    Bytes cmd = sim::begin_message(code);
    cmd[4] = static_cast<uint8_t>(remaining);
    cmd[5] = static_cast<uint8_t>(remaining >> 8);
    cmd.insert(cmd.end(), payload.begin(), payload.end());
    return sim::finish_message(cmd);
}

inline Bytes U32s(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values)
        sim::append_u32(out, v);
    return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Msg(uint32_t protocol, const Bytes& data, uint32_t tx_flags = 0) {
    sim::VehicleMsg m;
    m.protocol = protocol;
    m.tx_flags = tx_flags;
    m.data = data;
    Bytes out;
    sim::append_vehicle_msg(out, m);
    return out;
}

inline Bytes Connect(uint32_t key, uint32_t baud, uint32_t flags = 0) {
    return Command(sim::kFnConnect, U32s({key, flags, baud}));
}

inline Bytes Write(uint32_t key, const Bytes& data, uint16_t remaining = 0) {
    return Command(sim::kFnWrite, Msg(key, data), remaining);
}

inline Bytes Ioctl(uint32_t id, const Bytes& input = {}) {
    return Concat({Command(sim::kFnIoctl, Concat({U32s({id}), input}))});
}

inline uint32_t Status(const Bytes& answer) {
    return answer.size() >= 12 ? sim::read_u32(answer.data() + 8) : 0xDEADBEEF;
}

struct Served {
    bool answer_due = false;
    Bytes answer;
    std::vector<Bytes> records; // 0x1004 records, in the order they go out
    bool malformed = false;
    size_t answer_at = 0; // how many of the records went out before the answer
};

// A command as the simulator serves it at one moment: the device's answer, or the answer of a
// write batch once the bus has carried its last frame, and the records the bus carried.
inline Served Serve(sim::Device& d, const Bytes& cmd, uint64_t now_ms) {
    sim::Device::Reply r = d.handle(cmd.data(), cmd.size(), now_ms);
    Served s{r.answer_due, std::move(r.answer), {}, r.malformed, 0};
    for (Bytes& b : d.run_bus(now_ms)) {
        if (b.size() >= 4 && sim::read_u16(b.data() + 2) == sim::kFnRxMessage) {
            s.records.push_back(std::move(b));
        } else if (!s.answer_due) {
            s.answer_due = true;
            s.answer_at = s.records.size();
            s.answer = std::move(b);
        }
    }
    return s;
}

} // namespace simtest
