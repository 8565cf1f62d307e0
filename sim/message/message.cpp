#include "sim/message/message.h"

#include "j2534/j2534_api.h"
#include "link/frame_codec.h"
#include "link/le_bytes.h"

#include <algorithm>

namespace sim {

uint16_t read_u16(const uint8_t* p) {
    return tavlink::ReadU16(p);
}

uint32_t read_u32(const uint8_t* p) {
    return tavlink::ReadU32(p);
}

void append_u16(Bytes& out, uint16_t v) {
    uint8_t b[2];
    tavlink::WriteU16(b, v);
    out.insert(out.end(), b, b + 2);
}

void append_u32(Bytes& out, uint32_t v) {
    uint8_t b[4];
    tavlink::WriteU32(b, v);
    out.insert(out.end(), b, b + 4);
}

uint64_t read_be(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n && i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

void append_be(Bytes& out, uint64_t v, size_t n) {
    for (size_t i = std::min<size_t>(n, 8); i > 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * (i - 1))));
}

size_t parse_vehicle_msg(const uint8_t* p, size_t len, VehicleMsg* out) {
    if (len < kMsgHeaderSize)
        return 0;
    const uint32_t size = read_u32(p + 16);
    if (size > len - kMsgHeaderSize)
        return 0;
    out->protocol = read_u32(p);
    out->rx_status = read_u32(p + 4);
    out->tx_flags = read_u32(p + 8);
    out->timestamp = read_u32(p + 12);
    out->extra_index = read_u32(p + 20);
    out->data.assign(p + kMsgHeaderSize, p + kMsgHeaderSize + size);
    return kMsgHeaderSize + size;
}

void set_extra_data_index(VehicleMsg& msg) {
    const bool indication = (msg.rx_status & (START_OF_MESSAGE | TX_INDICATION)) != 0;
    msg.extra_index = indication ? 0 : static_cast<uint32_t>(msg.data.size());
}

void append_vehicle_msg(Bytes& out, const VehicleMsg& msg) {
    append_u32(out, msg.protocol);
    append_u32(out, msg.rx_status);
    append_u32(out, msg.tx_flags);
    append_u32(out, msg.timestamp);
    append_u32(out, static_cast<uint32_t>(msg.data.size()));
    append_u32(out, msg.extra_index);
    out.insert(out.end(), msg.data.begin(), msg.data.end());
}

Bytes begin_message(uint16_t code) {
    Bytes msg;
    msg.reserve(64);
    append_u16(msg, 0);
    append_u16(msg, code);
    append_u16(msg, 0);
    append_u16(msg, 0);
    return msg;
}

Bytes& finish_message(Bytes& msg) {
    if (msg.size() > kMaxMessageSize)
        msg.resize(kMaxMessageSize);
    tavlink::WriteU16(msg.data(), static_cast<uint16_t>(msg.size()));
    tavlink::FinishCommand(msg.data(), msg.size());
    return msg;
}

Bytes make_answer(uint16_t code, uint32_t status, const Bytes& results) {
    Bytes msg = begin_message(code);
    append_u32(msg, status);
    msg.insert(msg.end(), results.begin(), results.end());
    return finish_message(msg);
}

Bytes make_rx_record(uint32_t channel_key, const VehicleMsg& msg) {
    Bytes rec = begin_message(kFnRxMessage);
    append_u32(rec, 0);
    VehicleMsg m = msg;
    m.protocol = channel_key;
    if (m.data.size() > kMaxRxData)
        m.data.resize(kMaxRxData);
    append_vehicle_msg(rec, m);
    return finish_message(rec);
}

Bytes make_marker_record(uint32_t channel_key) {
    VehicleMsg marker;
    marker.timestamp = kMarkerTimestamp;
    return make_rx_record(channel_key, marker);
}

} // namespace sim
