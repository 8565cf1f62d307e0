#include "sim/vehicle/checks.h"

#include <algorithm>
#include <initializer_list>

namespace sim {

namespace {

constexpr uint32_t kOk = 0x00;
constexpr uint32_t kNotSupported = 0x01;
constexpr uint32_t kInvalidProtocol = 0x03;
constexpr uint32_t kNullParameter = 0x04;
constexpr uint32_t kInvalidIoctlValue = 0x05;
constexpr uint32_t kInvalidFlags = 0x06;
constexpr uint32_t kInvalidMsg = 0x0A;
constexpr uint32_t kExceededLimit = 0x0C;
constexpr uint32_t kInvalidIoctlId = 0x0F;
constexpr uint32_t kPinInvalid = 0x13;
constexpr uint32_t kInvalidFilterId = 0x16;
constexpr uint32_t kNotUnique = 0x18;
constexpr uint32_t kInvalidBaudrate = 0x19;

constexpr uint32_t kJ1850Pwm = 0x02;
constexpr uint32_t kIso9141 = 0x03;
constexpr uint32_t kIso14230 = 0x04;
constexpr uint32_t kCan = 0x05;
constexpr uint32_t kIso15765 = 0x06;

constexpr uint32_t kFlowControlFilter = 3;

// Connect flags J2534-1 04.04 defines: CAN_29BIT_ID, ISO9141_NO_CHECKSUM, CAN_ID_BOTH,
// ISO9141_K_LINE_ONLY.
constexpr uint32_t kFlag29Bit = 0x100;
constexpr uint32_t kFlagIdBoth = 0x800;
constexpr uint32_t kConnectFlags = 0x100 | 0x200 | 0x800 | 0x1000;
// TxFlags it defines: ISO15765_FRAME_PAD, ISO15765_ADDR_TYPE, CAN_29BIT_ID, WAIT_P3_MIN_ONLY,
// SCI_MODE, SCI_TX_VOLTAGE.
constexpr uint32_t kAddrType = 0x80;
constexpr uint32_t kTxFlags = 0x40 | 0x80 | 0x100 | 0x200 | 0x400000 | 0x800000;

constexpr size_t kMaxFilterMsg = 12;

constexpr uint32_t kVoltageOff = 0xFFFFFFFF;
constexpr uint32_t kShortToGround = 0xFFFFFFFE;

bool one_of(uint32_t v, std::initializer_list<uint32_t> values) {
    return std::find(values.begin(), values.end(), v) != values.end();
}

bool is_can(uint32_t p) {
    return p == kCan || p == kIso15765;
}

bool is_kline(uint32_t p) {
    return p == kIso9141 || p == kIso14230;
}

// Two filter messages name one identifier on the bus: same bytes, same width.
bool same_id(const VehicleMsg& a, const VehicleMsg& b) {
    return a.data == b.data && ((a.tx_flags ^ b.tx_flags) & kFlag29Bit) == 0;
}

} // namespace

bool offered_protocol(uint32_t protocol) {
    return is_kline(protocol) || is_can(protocol);
}

bool known_baud(uint32_t protocol, uint32_t baud) {
    if (is_kline(protocol))
        return baud >= 4800 && baud <= 115200;
    if (is_can(protocol))
        return one_of(baud, {125000, 250000, 500000, 1000000});
    return false;
}

uint32_t check_connect(uint32_t protocol, uint32_t flags, uint32_t baud) {
    if (!offered_protocol(protocol))
        return kInvalidProtocol;
    if ((flags & ~kConnectFlags) != 0)
        return kInvalidFlags;
    if (!known_baud(protocol, baud))
        return kInvalidBaudrate;
    return kOk;
}

uint32_t check_message_flags(uint32_t protocol, uint32_t channel_flags, const VehicleMsg& msg) {
    if ((msg.tx_flags & ~kTxFlags) != 0)
        return kInvalidMsg;
    if (is_can(protocol) && (channel_flags & kFlagIdBoth) == 0 &&
        ((msg.tx_flags ^ channel_flags) & kFlag29Bit) != 0)
        return kInvalidMsg;
    return kOk;
}

uint32_t check_filter(uint32_t protocol, uint32_t type, const std::vector<VehicleMsg>& msgs,
                      const std::vector<FilterIds>& others) {
    // ISO 15765 channels take flow-control filters only, and only they take them.
    const bool flow = type == kFlowControlFilter;
    if (flow != (protocol == kIso15765))
        return kInvalidFilterId;
    const size_t count = flow ? 3 : 2;
    if (msgs.size() < count)
        return kNullParameter;
    const size_t size = msgs[0].data.size();
    if (size > kMaxFilterMsg || (flow && size < 4))
        return kInvalidMsg;
    // The frame padding may differ: applications set it on the flow-control message only.
    for (size_t i = 1; i < count; ++i) {
        if (msgs[i].data.size() != size ||
            ((msgs[i].tx_flags ^ msgs[0].tx_flags) & (kFlag29Bit | kAddrType)) != 0)
            return kInvalidMsg;
    }
    if (!flow)
        return kOk;
    // Each identifier belongs to one filter; a filter's pattern may be its own flow-control
    // identifier (functional requests, whose answers come from the ECUs' own identifiers).
    const VehicleMsg& pattern = msgs[1];
    const VehicleMsg& flow_control = msgs[2];
    for (const FilterIds& o : others) {
        if (same_id(pattern, *o.pattern) || same_id(pattern, *o.flow_control) ||
            same_id(flow_control, *o.pattern) || same_id(flow_control, *o.flow_control))
            return kNotUnique;
    }
    return kOk;
}

uint32_t check_parameter(uint32_t protocol, uint32_t parameter) {
    if (one_of(parameter, {0x01, 0x03})) // DATA_RATE, LOOPBACK
        return kOk;
    bool known = false;
    if (is_kline(protocol)) {
        // P1_MIN to P4_MAX, W1 to W5, TIDLE, TINIL, TWUP, PARITY, W0, DATA_BITS, FIVE_BAUD_MOD
        known = (parameter >= 0x06 && parameter <= 0x16) || one_of(parameter, {0x19, 0x20, 0x21});
    } else if (is_can(protocol)) {
        // BIT_SAMPLE_POINT, SYNC_JUMP_WIDTH; on ISO 15765 also ISO15765_BS, ISO15765_STMIN,
        // BS_TX, STMIN_TX, ISO15765_WFT_MAX
        known = one_of(parameter, {0x17, 0x18}) ||
                (protocol == kIso15765 && one_of(parameter, {0x1E, 0x1F, 0x22, 0x23, 0x25}));
    }
    return known ? kOk : kNotSupported;
}

uint32_t check_config_value(uint32_t protocol, uint32_t parameter, uint32_t value) {
    const uint32_t s = check_parameter(protocol, parameter);
    if (s != kOk)
        return s;
    if (parameter == 0x01 && !known_baud(protocol, value))
        return kInvalidBaudrate;
    if (parameter == 0x03 && value > 1)
        return kInvalidIoctlValue;
    return kOk;
}

uint32_t check_programming_voltage(uint32_t pin, uint32_t millivolts) {
    if (!one_of(pin, {0, 6, 9, 11, 12, 13, 14, 15}))
        return kPinInvalid;
    if (millivolts != kVoltageOff && millivolts != kShortToGround &&
        (millivolts < 5000 || millivolts > 20000))
        return kExceededLimit;
    return kOk;
}

uint32_t check_ioctl_protocol(uint32_t ioctl_id, uint32_t protocol) {
    switch (ioctl_id) {
    case 0x04: // FIVE_BAUD_INIT
    case 0x05: // FAST_INIT
        return is_kline(protocol) ? kOk : kInvalidIoctlId;
    case 0x0B: // CLEAR_FUNCT_MSG_LOOKUP_TABLE
    case 0x0C: // ADD_TO_FUNCT_MSG_LOOKUP_TABLE
    case 0x0D: // DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE
        return protocol == kJ1850Pwm ? kOk : kInvalidIoctlId;
    default:
        return kOk;
    }
}

} // namespace sim
