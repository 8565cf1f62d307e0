#include "sim/vehicle/checks.h"

#include "j2534/j2534_api.h"

#include <algorithm>
#include <initializer_list>

namespace sim {

namespace {

// The connect flags and TxFlags J2534-1 04.04 defines; any other bit is refused.
constexpr uint32_t kConnectFlags =
    CONNECT_CAN_29BIT_ID | ISO9141_NO_CHECKSUM | CAN_ID_BOTH | ISO9141_K_LINE_ONLY;
constexpr uint32_t kTxFlags = ISO15765_FRAME_PAD | ISO15765_ADDR_TYPE_TX | CAN_29BIT_ID |
                              WAIT_P3_MIN_ONLY | SCI_MODE | SCI_TX_VOLTAGE;

constexpr size_t kMaxFilterMsg = 12;

bool one_of(uint32_t v, std::initializer_list<uint32_t> values) {
    return std::find(values.begin(), values.end(), v) != values.end();
}

bool is_can(uint32_t p) {
    return p == CAN || p == ISO15765;
}

bool is_kline(uint32_t p) {
    return p == ISO9141 || p == ISO14230;
}

// Two filter messages name one identifier on the bus: same bytes, same width.
bool same_id(const VehicleMsg& a, const VehicleMsg& b) {
    return a.data == b.data && ((a.tx_flags ^ b.tx_flags) & CAN_29BIT_ID) == 0;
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
        return ERR_INVALID_PROTOCOL_ID;
    if ((flags & ~kConnectFlags) != 0)
        return ERR_INVALID_FLAGS;
    if (!known_baud(protocol, baud))
        return ERR_INVALID_BAUDRATE;
    return STATUS_NOERROR;
}

uint32_t check_message_flags(uint32_t protocol, uint32_t channel_flags, const VehicleMsg& msg) {
    if ((msg.tx_flags & ~kTxFlags) != 0)
        return ERR_INVALID_MSG;
    if (is_can(protocol) && (channel_flags & CAN_ID_BOTH) == 0 &&
        ((msg.tx_flags ^ channel_flags) & CAN_29BIT_ID) != 0)
        return ERR_INVALID_MSG;
    return STATUS_NOERROR;
}

uint32_t check_filter(uint32_t protocol, uint32_t type, const std::vector<VehicleMsg>& msgs,
                      const std::vector<FilterIds>& others) {
    // ISO 15765 channels take flow-control filters only, and only they take them.
    const bool flow = type == FLOW_CONTROL_FILTER;
    if (flow != (protocol == ISO15765))
        return ERR_INVALID_FILTER_ID;
    const size_t count = flow ? 3 : 2;
    if (msgs.size() < count)
        return ERR_NULL_PARAMETER;
    const size_t size = msgs[0].data.size();
    if (size > kMaxFilterMsg || (flow && size < 4))
        return ERR_INVALID_MSG;
    // The frame padding may differ: applications set it on the flow-control message only.
    for (size_t i = 1; i < count; ++i) {
        if (msgs[i].data.size() != size ||
            ((msgs[i].tx_flags ^ msgs[0].tx_flags) & (CAN_29BIT_ID | ISO15765_ADDR_TYPE_TX)) != 0)
            return ERR_INVALID_MSG;
    }
    if (!flow)
        return STATUS_NOERROR;
    // Each identifier belongs to one filter; a filter's pattern may be its own flow-control
    // identifier (functional requests, whose answers come from the ECUs' own identifiers).
    const VehicleMsg& pattern = msgs[1];
    const VehicleMsg& flow_control = msgs[2];
    for (const FilterIds& o : others) {
        if (same_id(pattern, *o.pattern) || same_id(pattern, *o.flow_control) ||
            same_id(flow_control, *o.pattern) || same_id(flow_control, *o.flow_control))
            return ERR_NOT_UNIQUE;
    }
    return STATUS_NOERROR;
}

uint32_t check_parameter(uint32_t protocol, uint32_t parameter) {
    if (one_of(parameter, {DATA_RATE, LOOPBACK}))
        return STATUS_NOERROR;
    bool known = false;
    if (is_kline(protocol)) {
        // P1_MIN to P4_MAX, W1 to W5, TIDLE, TINIL, TWUP and PARITY lie in one run.
        known = (parameter >= P1_MIN && parameter <= PARITY) ||
                one_of(parameter, {W0, DATA_BITS, FIVE_BAUD_MOD});
    } else if (is_can(protocol)) {
        known = one_of(parameter, {BIT_SAMPLE_POINT, SYNC_JUMP_WIDTH}) ||
                (protocol == ISO15765 && one_of(parameter, {ISO15765_BS, ISO15765_STMIN, BS_TX,
                                                            STMIN_TX, ISO15765_WFT_MAX}));
    }
    return known ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
}

uint32_t check_config_value(uint32_t protocol, uint32_t parameter, uint32_t value) {
    const uint32_t s = check_parameter(protocol, parameter);
    if (s != STATUS_NOERROR)
        return s;
    if (parameter == DATA_RATE && !known_baud(protocol, value))
        return ERR_INVALID_BAUDRATE;
    if (parameter == LOOPBACK && value > 1)
        return ERR_INVALID_IOCTL_VALUE;
    return STATUS_NOERROR;
}

uint32_t check_programming_voltage(uint32_t pin, uint32_t millivolts) {
    if (!one_of(pin, {0, 6, 9, 11, 12, 13, 14, 15}))
        return ERR_PIN_INVALID;
    if (millivolts != VOLTAGE_OFF && millivolts != SHORT_TO_GROUND &&
        (millivolts < 5000 || millivolts > 20000))
        return ERR_EXCEEDED_LIMIT;
    return STATUS_NOERROR;
}

uint32_t check_ioctl_protocol(uint32_t ioctl_id, uint32_t protocol) {
    switch (ioctl_id) {
    case FIVE_BAUD_INIT:
    case FAST_INIT:
        return is_kline(protocol) ? STATUS_NOERROR : ERR_INVALID_IOCTL_ID;
    case CLEAR_FUNCT_MSG_LOOKUP_TABLE:
    case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
    case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
        return protocol == J1850PWM ? STATUS_NOERROR : ERR_INVALID_IOCTL_ID;
    default:
        return STATUS_NOERROR;
    }
}

} // namespace sim
