// GET_PROTOCOL_INFO, answered in the library: what each protocol's resources allow.
#pragma once

#include "j2534/j2534_api.h"

#include <cstdint>

// The parameters that GET_PROTOCOL_INFO fills.
enum : J2534_U32 {
    MAX_RX_BUFFER_SIZE = 0x01,
    MAX_PASS_FILTER = 0x02,
    MAX_BLOCK_FILTER = 0x03,
    MAX_FILTER_MSG_LENGTH = 0x04,
    MAX_PERIODIC_MSGS = 0x05,
    MAX_PERIODIC_MSG_LENGTH = 0x06,
    DESIRED_DATA_RATE = 0x07,
    MAX_REPEAT_MESSAGING = 0x08,
    MAX_REPEAT_MESSAGING_LENGTH = 0x09,
    FIVE_BAUD_MOD_SUPPORTED = 0x0E,
    L_LINE_SUPPORTED = 0x0F,
    CAN_11_29_IDS_SUPPORTED = 0x10,
    CAN_MIXED_FORMAT_SUPPORTED = 0x11,
    MAX_FLOW_CONTROL_FILTER = 0x12,
    MAX_ISO15765_WFT_MAX = 0x13,
    RESOURCE_GROUP = 0x1A,
    TIMESTAMP_RESOLUTION = 0x1B,
};

// The resource group of a protocol ID, 1-18; 0 for every protocol ID without one.
uint32_t ResourceGroup(uint32_t protocolId);

// Fills Value and Supported of each entry from the capability table of the protocol's group.
// Entries the table does not name for that group are left as the caller set them.
void FillProtocolInfo(uint32_t protocolId, SPARAM* params, uint32_t count);
