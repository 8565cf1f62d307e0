#include "core/protocol_info.h"

#include <array>

namespace {

struct GroupOf {
    uint32_t protocolId;
    uint32_t group;
};

constexpr std::array<GroupOf, 30> kGroups{{
    {0x02, 1},    {0x8001, 1},  {0x01, 2},    {0x8000, 2},  {0x03, 3},    {0x8002, 4},
    {0x04, 5},    {0x8003, 6},  {0x05, 7},    {0x8004, 7},  {0x800F, 7},  {0x06, 8},
    {0x8005, 8},  {0x8010, 8},  {0x07, 9},    {0x08, 9},    {0x09, 9},    {0x0A, 9},
    {0x8006, 9},  {0x8008, 10}, {0x8007, 11}, {0x8009, 12}, {0x800A, 13}, {0x800B, 14},
    {0x800C, 15}, {0x800D, 16}, {0x800E, 17}, {0xC000, 18}, {0xC001, 18}, {0xC01F, 18},
}};

// Groups as bits: bit g stands for group g.
constexpr uint32_t Groups(uint32_t first, uint32_t last) {
    uint32_t bits = 0;
    for (uint32_t g = first; g <= last; ++g) {
        bits |= 1u << g;
    }
    return bits;
}
constexpr uint32_t G(uint32_t g) {
    return 1u << g;
}
constexpr uint32_t kAll = Groups(0, 18);
constexpr uint32_t kFilterGroups = Groups(1, 7) | G(9) | G(10) | Groups(12, 17);
constexpr uint32_t kRepeatGroups = Groups(1, 12) | Groups(14, 17);
constexpr uint32_t kIso15765Groups = G(8) | G(11);

constexpr int64_t kKeep = -1;     // the field is left as the caller set it
constexpr int64_t kTheGroup = -2; // the value is the group itself

struct Capability {
    uint32_t parameter;
    uint32_t groups;
    int64_t value;
    int64_t supported;
};

constexpr std::array<Capability, 17> kCapabilities{{
    {MAX_RX_BUFFER_SIZE, kAll, 4096, 1},
    {MAX_PASS_FILTER, kFilterGroups, 10, 1},
    {MAX_BLOCK_FILTER, kFilterGroups, 10, 1},
    {MAX_FILTER_MSG_LENGTH, kFilterGroups, 4096, 1},
    {MAX_PERIODIC_MSGS, Groups(1, 17), 10, 1},
    {MAX_PERIODIC_MSG_LENGTH, Groups(1, 17), 4096, 1},
    {DESIRED_DATA_RATE, Groups(1, 13), kKeep, 0},
    {MAX_REPEAT_MESSAGING, kRepeatGroups, 1, kKeep},
    {MAX_REPEAT_MESSAGING_LENGTH, kRepeatGroups, 12, kKeep},
    {FIVE_BAUD_MOD_SUPPORTED, Groups(3, 6), 0, kKeep},
    {L_LINE_SUPPORTED, G(3) | G(5), kKeep, 1},
    {CAN_11_29_IDS_SUPPORTED, G(7) | G(8) | G(10) | G(11), kKeep, 1},
    {CAN_MIXED_FORMAT_SUPPORTED, kIso15765Groups, kKeep, 1},
    {MAX_FLOW_CONTROL_FILTER, kIso15765Groups, 10, kKeep},
    {MAX_ISO15765_WFT_MAX, kIso15765Groups, 4096, kKeep},
    {RESOURCE_GROUP, kAll, kTheGroup, kKeep},
    {TIMESTAMP_RESOLUTION, kAll, 1, kKeep},
}};

void Set(J2534_U32* field, int64_t value, uint32_t group) {
    if (value == kTheGroup) {
        *field = group;
    } else if (value != kKeep) {
        *field = static_cast<J2534_U32>(value);
    }
}

} // namespace

uint32_t ResourceGroup(uint32_t protocolId) {
    for (const GroupOf& g : kGroups) {
        if (g.protocolId == protocolId) {
            return g.group;
        }
    }
    return 0;
}

void FillProtocolInfo(uint32_t protocolId, SPARAM* params, uint32_t count) {
    if (params == nullptr) {
        return;
    }
    const uint32_t group = ResourceGroup(protocolId);
    for (uint32_t i = 0; i < count; ++i) {
        SPARAM& p = params[i];
        for (const Capability& c : kCapabilities) {
            if (c.parameter != p.Parameter || (c.groups & G(group)) == 0) {
                continue;
            }
            Set(&p.Value, c.value, group);
            Set(&p.Supported, c.supported, group);
            break;
        }
    }
}
