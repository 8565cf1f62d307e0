// The J2534 rules a conforming device applies to what a host asks of it, each a pure check
// that returns the status to answer (0 when the request may go ahead): connects, the flags
// and identifiers of messages, filters, configuration parameters, the programming voltage and
// which ioctls a channel's protocol takes.
#pragma once

#include "sim/message/message.h"

#include <cstdint>
#include <vector>

namespace sim {

// The protocols the device offers: ISO 9141, ISO 14230, CAN and ISO 15765 (no J1850, no SCI,
// none of the pin-switched variants).
bool offered_protocol(uint32_t protocol);
// The bit rates a channel of this protocol can run at.
bool known_baud(uint32_t protocol, uint32_t baud);
uint32_t check_connect(uint32_t protocol, uint32_t flags, uint32_t baud);

// A message written or sent periodically on a channel of this protocol and these connect
// flags: only defined TxFlags, and the CAN_29BIT_ID of the channel unless it takes both.
uint32_t check_message_flags(uint32_t protocol, uint32_t channel_flags, const VehicleMsg& msg);

// One filter of a channel, as the uniqueness rule of ISO 15765 sees it.
struct FilterIds {
    const VehicleMsg* pattern;
    const VehicleMsg* flow_control;
};
// A filter start: its type on this protocol, its messages (mask, pattern and, for
// FLOW_CONTROL_FILTER, the flow-control message) and, on ISO 15765, the identifiers of the
// channel's other flow-control filters.
uint32_t check_filter(uint32_t protocol, uint32_t type, const std::vector<VehicleMsg>& msgs,
                      const std::vector<FilterIds>& others);

// GET_CONFIG / SET_CONFIG of a parameter on a channel of this protocol.
uint32_t check_parameter(uint32_t protocol, uint32_t parameter);
uint32_t check_config_value(uint32_t protocol, uint32_t parameter, uint32_t value);

uint32_t check_programming_voltage(uint32_t pin, uint32_t millivolts);

// An ioctl on a channel of this protocol (one that belongs to other protocols is refused).
uint32_t check_ioctl_protocol(uint32_t ioctl_id, uint32_t protocol);

} // namespace sim
