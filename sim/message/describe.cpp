#include "sim/message/describe.h"

#include "sim/message/message.h"

#include <cstdio>

namespace sim {

namespace {

std::string hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

std::string hex_bytes(const uint8_t* p, size_t n) {
    std::string out;
    const size_t shown = n > 64 ? 64 : n;
    for (size_t i = 0; i < shown; ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", p[i]);
        if (i)
            out += ' ';
        out += buf;
    }
    if (shown < n)
        out += " ... (" + std::to_string(n) + " bytes)";
    return out;
}

// " proto=0x1000006 rx=0x0 tx=0x0 ts=0 data=[..]" for a message header at p.
std::string describe_vehicle_msg(const uint8_t* p, size_t len) {
    VehicleMsg m;
    if (parse_vehicle_msg(p, len, &m) == 0)
        return " msg=(short: " + hex_bytes(p, len) + ")";
    return " proto=" + hex32(m.protocol) + " rx=" + hex32(m.rx_status) +
           " tx=" + hex32(m.tx_flags) + " ts=" + std::to_string(m.timestamp) + " data=[" +
           hex_bytes(m.data.data(), m.data.size()) + "]";
}

} // namespace

const char* function_name(uint16_t code) {
    switch (code) {
    case kFnFirmware:
        return "firmware-version";
    case kFnOpen:
        return "open";
    case kFnClose:
        return "close";
    case kFnConnect:
        return "connect";
    case kFnDisconnect:
        return "disconnect";
    case kFnRxMessage:
        return "rx-message";
    case kFnWrite:
        return "write";
    case kFnStartPeriodic:
        return "start-periodic";
    case kFnStopPeriodic:
        return "stop-periodic";
    case kFnStartFilter:
        return "start-filter";
    case kFnStopFilter:
        return "stop-filter";
    case kFnProgVoltage:
        return "programming-voltage";
    case kFnIoctl:
        return "ioctl";
    default:
        return "unknown";
    }
}

std::string describe_message(const uint8_t* m, size_t len, bool from_host) {
    if (len < 8)
        return "short message: " + hex_bytes(m, len);
    const uint16_t code = read_u16(m + 2);
    char code_text[8];
    std::snprintf(code_text, sizeof code_text, "0x%04X", code);
    std::string out = std::string(code_text) + " " + function_name(code);
    const uint8_t* p = m + 8;
    const size_t n = len - 8;
    auto u32 = [&](size_t off) { return off + 4 <= n ? read_u32(p + off) : 0u; };
    if (!from_host) {
        if (code == kFnRxMessage)
            return out + " value=" + hex32(u32(0)) + " key=" + hex32(u32(4)) +
                   (n >= 8 ? describe_vehicle_msg(p + 4, n - 4) : std::string());
        out += code == kFnFirmware ? " answer firmware=" : " answer status=";
        out += hex32(u32(0));
        if (code == kFnIoctl && n >= 8)
            out += " ioctl=" + hex32(u32(4)) +
                   (n > 8 ? " results=[" + hex_bytes(p + 8, n - 8) + "]" : "");
        return out;
    }
    switch (code) {
    case kFnOpen:
        return out + " time=\"" + std::string(reinterpret_cast<const char*>(p), n > 12 ? 12 : n) +
               "\"";
    case kFnConnect:
        return out + " key=" + hex32(u32(0)) + " flags=" + hex32(u32(4)) +
               " baud=" + std::to_string(u32(8));
    case kFnDisconnect:
        return out + " channel=" + hex32(u32(0));
    case kFnWrite:
        return out + " remaining=" + std::to_string(read_u16(m + 4)) + describe_vehicle_msg(p, n);
    case kFnStartPeriodic:
        return out + " channel=" + std::to_string(u32(0)) + " id=" + std::to_string(u32(4)) +
               " interval=" + std::to_string(u32(8)) +
               (n > 12 ? describe_vehicle_msg(p + 12, n - 12) : std::string(" msg=none"));
    case kFnStopPeriodic:
    case kFnStopFilter:
        return out + " channel=" + std::to_string(u32(0)) + " id=" + std::to_string(u32(4));
    case kFnStartFilter:
        return out + " channel=" + std::to_string(u32(0)) + " type=" + std::to_string(u32(4)) +
               " id=" + std::to_string(u32(8)) +
               (n > 12 ? " msgs=[" + hex_bytes(p + 12, n - 12) + "]" : "");
    case kFnProgVoltage:
        return out + " pin=" + std::to_string(u32(0)) + " voltage=" + hex32(u32(4));
    case kFnIoctl:
        return out + " id=" + hex32(u32(0)) +
               (n > 4 ? " input=[" + hex_bytes(p + 4, n - 4) + "]" : "");
    default:
        return n > 0 ? out + " payload=[" + hex_bytes(p, n) + "]" : out;
    }
}

} // namespace sim
