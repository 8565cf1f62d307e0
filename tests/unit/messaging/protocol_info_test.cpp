// The GET_PROTOCOL_INFO capability table: resource groups and what each group fills.
#include "core/protocol_info.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ProtocolInfo, ProtocolIdsMapToTheirResourceGroup) {
    struct Row {
        uint32_t protocol;
        uint32_t group;
    };
    const Row rows[] = {
        {0x02, 1},    {0x8001, 1},  {0x01, 2},    {0x8000, 2},     {0x03, 3},    {0x8002, 4},
        {0x04, 5},    {0x8003, 6},  {0x05, 7},    {0x8004, 7},     {0x800F, 7},  {0x06, 8},
        {0x8005, 8},  {0x8010, 8},  {0x07, 9},    {0x0A, 9},       {0x8006, 9},  {0x8008, 10},
        {0x8007, 11}, {0x8009, 12}, {0x800A, 13}, {0x800B, 14},    {0x800C, 15}, {0x800D, 16},
        {0x800E, 17}, {0xC000, 18}, {0xC001, 18}, {0xC01F, 18},    {0xC002, 0},  {0xC01E, 0},
        {0x00, 0},    {0x0B, 0},    {0x8011, 0},  {0x01000006, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ResourceGroup(row.protocol), row.group) << std::hex << row.protocol;
    }
}

// Which groups fill the Value (V) and the Supported (S) field of one parameter.
TEST(ProtocolInfo, EachParameterIsFilledForItsGroupsOnly) {
    constexpr uint32_t kMark = 0xEEEE;
    // A protocol ID of each group 0-18.
    const uint32_t protocolOf[19] = {0xC002, 0x02,   0x01,   0x03,   0x8002, 0x04,   0x8003,
                                     0x05,   0x06,   0x07,   0x8008, 0x8007, 0x8009, 0x800A,
                                     0x800B, 0x800C, 0x800D, 0x800E, 0xC000};
    struct Row {
        uint32_t parameter;
        const char* groups; // one character per group 0-18: '.' none, 'v' value, 'b' both, 's'
        uint32_t value;     // kMark: the group number
        uint32_t supported;
    };
    const Row rows[] = {
        {MAX_RX_BUFFER_SIZE, "bbbbbbbbbbbbbbbbbbb", 4096, 1},
        {MAX_PASS_FILTER, ".bbbbbbb.bb.bbbbbb.", 10, 1},
        {MAX_BLOCK_FILTER, ".bbbbbbb.bb.bbbbbb.", 10, 1},
        {MAX_FILTER_MSG_LENGTH, ".bbbbbbb.bb.bbbbbb.", 4096, 1},
        {MAX_PERIODIC_MSGS, ".bbbbbbbbbbbbbbbbb.", 10, 1},
        {MAX_PERIODIC_MSG_LENGTH, ".bbbbbbbbbbbbbbbbb.", 4096, 1},
        {DESIRED_DATA_RATE, ".sssssssssssss.....", 0, 0},
        {MAX_REPEAT_MESSAGING, ".vvvvvvvvvvvv.vvvv.", 1, 0},
        {MAX_REPEAT_MESSAGING_LENGTH, ".vvvvvvvvvvvv.vvvv.", 12, 0},
        {FIVE_BAUD_MOD_SUPPORTED, "...vvvv............", 0, 0},
        {L_LINE_SUPPORTED, "...s.s.............", 0, 1},
        {CAN_11_29_IDS_SUPPORTED, ".......ss.ss.......", 0, 1},
        {CAN_MIXED_FORMAT_SUPPORTED, "........s..s.......", 0, 1},
        {MAX_FLOW_CONTROL_FILTER, "........v..v.......", 10, 0},
        {MAX_ISO15765_WFT_MAX, "........v..v.......", 4096, 0},
        {RESOURCE_GROUP, "vvvvvvvvvvvvvvvvvvv", kMark, 0},
        {TIMESTAMP_RESOLUTION, "vvvvvvvvvvvvvvvvvvv", 1, 0},
        {0x0A, "...................", 0, 0},
        {0x14, "...................", 0, 0},
        {0x19, "...................", 0, 0},
        {0x1C, "...................", 0, 0},
    };
    for (const Row& row : rows) {
        for (uint32_t g = 0; g < 19; ++g) {
            SPARAM p{row.parameter, kMark, kMark};
            FillProtocolInfo(protocolOf[g], &p, 1);
            const char how = row.groups[g];
            const bool value = how == 'v' || how == 'b';
            const bool supported = how == 's' || how == 'b';
            const uint32_t expectedValue = row.value == kMark ? g : row.value;
            EXPECT_EQ(p.Value, value ? expectedValue : kMark)
                << "parameter " << row.parameter << ", group " << g;
            EXPECT_EQ(p.Supported, supported ? row.supported : kMark)
                << "parameter " << row.parameter << ", group " << g;
            EXPECT_EQ(p.Parameter, row.parameter);
        }
    }
}

TEST(ProtocolInfo, EveryEntryOfTheListIsFilledAndNoneBeyondIt) {
    std::vector<SPARAM> params = {
        {RESOURCE_GROUP, 0, 0}, {MAX_RX_BUFFER_SIZE, 0, 0}, {RESOURCE_GROUP, 0, 0}};
    FillProtocolInfo(0x06, params.data(), 2);
    EXPECT_EQ(params[0].Value, 8u);
    EXPECT_EQ(params[1].Value, 4096u);
    EXPECT_EQ(params[2].Value, 0u);
}

} // namespace
