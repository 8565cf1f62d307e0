// What the simulated device refuses as a conforming J2534 device does, command by command:
// connects, filters, messages, configuration, programming voltage and ioctls of other
// protocols. The library refuses some of these itself before sending; here they reach the
// device directly.
#include "sim/device/device.h"
#include "sim_test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace simtest;

constexpr uint32_t kCan1 = 0x01000005;
constexpr uint32_t kIso1 = 0x01000006;
constexpr uint32_t kKwp2 = 0x02000004;
constexpr uint32_t kCan2 = 0x02000005;

constexpr uint32_t k29Bit = 0x100;
constexpr uint32_t kIdBoth = 0x800;
constexpr uint32_t kFramePad = 0x40;
constexpr uint32_t kAddrType = 0x80;

uint32_t Answer(sim::Device& d, const Bytes& cmd) {
    return Status(Serve(d, cmd, 1000).answer);
}

Bytes Id(uint32_t id) {
    return {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
            static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
}

struct FilterMsg {
    Bytes data;
    uint32_t flags = 0;
};

Bytes StartFilter(uint32_t key, uint32_t type, uint32_t filter_id, std::vector<FilterMsg> msgs) {
    Bytes payload = U32s({key >> 24, type, filter_id});
    for (const FilterMsg& m : msgs)
        payload = Concat({payload, Msg(key, m.data, m.flags)});
    return Command(sim::kFnStartFilter, payload);
}

TEST(SimChecks, ConnectTakesTheOfferedProtocolsWithDefinedFlagsAndRates) {
    struct Row {
        const char* what;
        uint32_t key, flags, baud, status;
    };
    const Row rows[] = {
        {"unknown protocol", 0x0100000B, 0, 500000, 0x03},
        {"J1850 VPW", 0x01000001, 0, 10400, 0x03},
        {"J1850 PWM", 0x01000002, 0, 41600, 0x03},
        {"SCI A engine", 0x01000007, 0, 7812, 0x03},
        {"SCI B transmission", 0x0100000A, 0, 62500, 0x03},
        {"CAN_PS", 0x01008004, 0, 500000, 0x03},
        {"ISO15765_PS", 0x01008005, 0, 500000, 0x03},
        {"undefined flag bit 0", kCan1, 0x1, 500000, 0x06},
        {"undefined flag bit 31", kCan1, 0x80000000, 500000, 0x06},
        {"undefined flag beside CAN_29BIT_ID", kCan1, 0x100 | 0x400, 500000, 0x06},
        {"CAN at 123456", kCan1, 0, 123456, 0x19},
        {"ISO 15765 at 10400", kIso1, 0, 10400, 0x19},
        {"ISO 9141 at 500000", 0x01000003, 0, 500000, 0x19},
        {"CAN at 250000", kCan1, 0, 250000, 0x00},
        {"CAN with CAN_29BIT_ID", kCan1, k29Bit, 500000, 0x00},
        {"ISO 15765 with CAN_ID_BOTH", kIso1, kIdBoth, 500000, 0x00},
        {"ISO 9141 with NO_CHECKSUM and K_LINE_ONLY", 0x01000003, 0x200 | 0x1000, 10400, 0x00},
        {"ISO 14230 at 10400", 0x01000004, 0, 10400, 0x00},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sim::Device d({});
        EXPECT_EQ(row.status, Answer(d, Connect(row.key, row.baud, row.flags)));
    }
    // A second channel of a protocol already connected is a channel of its own.
    sim::Device d({});
    ASSERT_EQ(0u, Answer(d, Connect(kCan1, 500000)));
    EXPECT_EQ(0u, Answer(d, Connect(kCan2, 500000)));
    EXPECT_NE(nullptr, d.vehicle().channel(1));
    EXPECT_NE(nullptr, d.vehicle().channel(2));
}

// Each row starts from an ISO 15765 channel (ChannelID 1) with one flow-control filter,
// ID 0: pattern 7E8, flow control 7E0; and a CAN channel (ChannelID 2).
TEST(SimChecks, FilterStartsKeepTheJ2534Rules) {
    const FilterMsg ff{Id(0xFFFFFFFF)};
    struct Row {
        const char* what;
        uint32_t key, type, filter_id;
        std::vector<FilterMsg> msgs;
        uint32_t status;
    };
    const Row rows[] = {
        {"PASS on ISO 15765", kIso1, 1, 1, {ff, {Id(0x7E9)}}, 0x16},
        {"BLOCK on ISO 15765", kIso1, 2, 1, {ff, {Id(0x7E9)}}, 0x16},
        {"FLOW_CONTROL on CAN", kCan2, 3, 1, {ff, {Id(0x7E9)}, {Id(0x7E1)}}, 0x16},
        {"PASS on CAN", kCan2, 1, 1, {ff, {Id(0x7E9)}}, 0x00},
        {"flow control without its message", kIso1, 3, 1, {ff, {Id(0x7E9)}}, 0x04},
        {"pattern one byte longer", kCan2, 1, 1, {ff, {Concat({Id(0x7E9), {0x01}})}}, 0x0A},
        {"flow control one byte longer",
         kIso1,
         3,
         1,
         {ff, {Id(0x7E9)}, {Concat({Id(0x7E1), {0x01}})}},
         0x0A},
        {"13 bytes", kCan2, 1, 1, {{Bytes(13, 0xFF)}, {Bytes(13, 0x00)}}, 0x0A},
        {"12 bytes", kCan2, 1, 1, {{Bytes(12, 0xFF)}, {Bytes(12, 0x00)}}, 0x00},
        {"pattern with CAN_29BIT_ID, mask without", kCan2, 1, 1, {ff, {Id(0x7E9), k29Bit}}, 0x0A},
        {"flow control with ISO15765_ADDR_TYPE, the others without",
         kIso1,
         3,
         1,
         {{Concat({Id(0xFFFFFFFF), {0xFF}})},
          {Concat({Id(0x7E9), {0xF1}})},
          {Concat({Id(0x7E1), {0x01}}), kAddrType}},
         0x0A},
        {"ISO15765_FRAME_PAD on the flow control only",
         kIso1,
         3,
         1,
         {ff, {Id(0x7E9)}, {Id(0x7E1), kFramePad}},
         0x00},
        {"flow control of filter 0 again", kIso1, 3, 1, {ff, {Id(0x7E9)}, {Id(0x7E0)}}, 0x18},
        {"pattern of filter 0 again", kIso1, 3, 1, {ff, {Id(0x7E8)}, {Id(0x7E1)}}, 0x18},
        {"pattern on filter 0's flow control", kIso1, 3, 1, {ff, {Id(0x7E0)}, {Id(0x7E1)}}, 0x18},
        {"flow control on filter 0's pattern", kIso1, 3, 1, {ff, {Id(0x7E9)}, {Id(0x7E8)}}, 0x18},
        {"the same identifier, 29-bit",
         kIso1,
         3,
         1,
         {{Id(0xFFFFFFFF), k29Bit}, {Id(0x7E8), k29Bit}, {Id(0x7E0), k29Bit}},
         0x00},
        {"pattern on its own flow control (functional)",
         kIso1,
         3,
         1,
         {ff, {Id(0x7DF)}, {Id(0x7DF)}},
         0x00},
        {"filter 0 started again in its own place",
         kIso1,
         3,
         0,
         {ff, {Id(0x7E8)}, {Id(0x7E0)}},
         0x00},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sim::Device d({});
        ASSERT_EQ(0u, Answer(d, Connect(kIso1, 500000, kIdBoth)));
        ASSERT_EQ(0u, Answer(d, Connect(kCan2, 500000)));
        ASSERT_EQ(0u, Answer(d, StartFilter(kIso1, 3, 0, {ff, {Id(0x7E8)}, {Id(0x7E0)}})));
        EXPECT_EQ(row.status, Answer(d, StartFilter(row.key, row.type, row.filter_id, row.msgs)));
        const size_t held = d.vehicle().channel(row.key >> 24)->filters.size();
        const size_t before = row.key == kIso1 ? 1 : 0;
        EXPECT_EQ(held, row.status == 0 && row.filter_id != 0 ? before + 1 : before);
    }
}

// A write and a periodic message are checked alike; a refused one does not go out.
TEST(SimChecks, MessagesCarryDefinedFlagsAndTheirChannelsIdentifierWidth) {
    struct Row {
        const char* what;
        uint32_t connect_flags;
        uint32_t protocol; // of the message, on CAN channel 1
        uint32_t tx_flags;
        uint32_t id;
        uint32_t status;
    };
    const Row rows[] = {
        {"11-bit on an 11-bit channel", 0, kCan1, 0, 0x7E0, 0x00},
        {"CAN_29BIT_ID on an 11-bit channel", 0, kCan1, k29Bit, 0x7E0, 0x0A},
        {"no CAN_29BIT_ID on a 29-bit channel", k29Bit, kCan1, 0, 0x18DA10F1, 0x0A},
        {"CAN_29BIT_ID on a 29-bit channel", k29Bit, kCan1, k29Bit, 0x18DA10F1, 0x00},
        {"11-bit on a CAN_ID_BOTH channel", kIdBoth, kCan1, 0, 0x7E0, 0x00},
        {"29-bit on a CAN_ID_BOTH channel", kIdBoth, kCan1, k29Bit, 0x18DA10F1, 0x00},
        {"undefined TxFlags bit 0", 0, kCan1, 0x1, 0x7E0, 0x0A},
        {"undefined TxFlags bit 24", 0, kCan1, 0x1000000, 0x7E0, 0x0A},
        {"WAIT_P3_MIN_ONLY is defined", 0, kCan1, 0x200, 0x7E0, 0x00},
        {"another protocol's message", 0, 0x01000006, 0, 0x7E0, 0x15},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sim::Device d({});
        ASSERT_EQ(0u, Answer(d, Connect(kCan1, 500000, row.connect_flags)));
        const Bytes data = Concat({Id(row.id), {0x3E, 0x00}});
        const Bytes msg = Msg(row.protocol, data, row.tx_flags);
        EXPECT_EQ(row.status, Answer(d, Command(sim::kFnWrite, msg))) << "write";
        EXPECT_EQ(row.status,
                  Answer(d, Command(sim::kFnStartPeriodic, Concat({U32s({1, 0, 100}), msg}))))
            << "periodic";
        EXPECT_EQ(row.status == 0 ? 1u : 0u, d.vehicle().channel(1)->periodic.size());
    }
}

TEST(SimChecks, ConfigurationTakesTheProtocolsParametersAndKnownRates) {
    struct Row {
        const char* what;
        uint32_t key, ioctl, parameter, value, status;
    };
    const Row rows[] = {
        {"DATA_RATE 250000 on CAN", kCan1, 0x02, 0x01, 250000, 0x00},
        {"DATA_RATE 123456 on CAN", kCan1, 0x02, 0x01, 123456, 0x19},
        {"DATA_RATE 500000 on ISO 14230", 0x01000004, 0x02, 0x01, 500000, 0x19},
        {"DATA_RATE 10400 on ISO 14230", 0x01000004, 0x02, 0x01, 10400, 0x00},
        {"LOOPBACK 2", kCan1, 0x02, 0x03, 2, 0x05},
        {"parameter 0x02, undefined", kCan1, 0x02, 0x02, 1, 0x01},
        {"parameter 0x99, undefined", kCan1, 0x02, 0x99, 1, 0x01},
        {"GET_CONFIG of parameter 0x99", kCan1, 0x01, 0x99, 0, 0x01},
        {"P1_MAX on ISO 15765", kIso1, 0x02, 0x07, 20, 0x01},
        {"P1_MAX on ISO 14230", 0x01000004, 0x02, 0x07, 20, 0x00},
        {"ISO15765_BS on CAN", kCan1, 0x02, 0x1E, 8, 0x01},
        {"ISO15765_BS on ISO 15765", kIso1, 0x02, 0x1E, 8, 0x00},
        {"GET_CONFIG of STMIN_TX on ISO 15765", kIso1, 0x01, 0x23, 0, 0x00},
        {"BIT_SAMPLE_POINT on CAN", kCan1, 0x02, 0x17, 80, 0x00},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sim::Device d({});
        ASSERT_EQ(0u, Answer(d, Connect(row.key, (row.key & 0xFF) == 4 ? 10400 : 500000)));
        EXPECT_EQ(row.status, Answer(d, Ioctl(row.ioctl, U32s({1, row.parameter, row.value}))));
    }
}

TEST(SimChecks, ProgrammingVoltageGoesOnListedPinsWithinItsLimits) {
    struct Row {
        uint32_t pin, mv, status;
    };
    const Row rows[] = {
        {0, 5000, 0x00},        {6, 20000, 0x00},  {9, 12000, 0x00},      {11, 18000, 0x00},
        {12, 18000, 0x00},      {13, 18000, 0x00}, {14, 18000, 0x00},     {15, 0xFFFFFFFE, 0x00},
        {15, 0xFFFFFFFF, 0x00}, {1, 18000, 0x13},  {5, 0xFFFFFFFF, 0x13}, {16, 18000, 0x13},
        {12, 4999, 0x0C},       {12, 20001, 0x0C}, {12, 0, 0x0C},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "pin " << row.pin << ", " << row.mv << " mV");
        sim::Device d({});
        EXPECT_EQ(row.status, Answer(d, Command(sim::kFnProgVoltage, U32s({row.pin, row.mv}))));
        // A refused voltage is not applied.
        const Bytes read = Serve(d, Ioctl(0x0E), 1000).answer;
        EXPECT_EQ(row.status == 0 ? row.mv : 0u, sim::read_u32(read.data() + 16));
    }
}

// The ioctl command names no channel: the device checks the protocol of the only channel
// open, or of the channel named last, and takes the ioctl when it cannot tell.
TEST(SimChecks, InitialisationsAndLookupTablesAreRefusedOnChannelsOfOtherProtocols) {
    const Bytes five_baud = Concat({U32s({1}), Bytes{0x33}});
    struct Row {
        const char* what;
        std::vector<Bytes> setup;
        Bytes ioctl;
        uint32_t status;
    };
    const Row rows[] = {
        {"FIVE_BAUD_INIT, one CAN channel", {Connect(kCan1, 500000)}, Ioctl(0x04, five_baud), 0x0F},
        {"FIVE_BAUD_INIT, one ISO 15765 channel",
         {Connect(kIso1, 500000)},
         Ioctl(0x04, five_baud),
         0x0F},
        {"FAST_INIT on a CAN channel",
         {Connect(kCan1, 500000)},
         Ioctl(0x05, Msg(kCan1, {0xC1, 0x33, 0xF1, 0x81})),
         0x0F},
        {"CLEAR_FUNCT_MSG_LOOKUP_TABLE, one ISO 15765 channel",
         {Connect(kIso1, 500000)},
         Ioctl(0x0B),
         0x0F},
        {"ADD_TO_FUNCT_MSG_LOOKUP_TABLE, one CAN channel",
         {Connect(kCan1, 500000)},
         Ioctl(0x0C, Concat({U32s({1}), Bytes{0x6A}})),
         0x0F},
        {"DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, one CAN channel",
         {Connect(kCan1, 500000)},
         Ioctl(0x0D, Concat({U32s({1}), Bytes{0x6A}})),
         0x0F},
        {"FIVE_BAUD_INIT, CAN named last beside ISO 14230",
         {Connect(kKwp2, 10400), Connect(kCan1, 500000)},
         Ioctl(0x04, five_baud),
         0x0F},
        {"FIVE_BAUD_INIT, ISO 14230 named last beside CAN",
         {Connect(kCan1, 500000), Connect(kKwp2, 10400)},
         Ioctl(0x04, five_baud),
         0x00},
        {"FIVE_BAUD_INIT, one ISO 14230 channel left, none named",
         {Connect(kKwp2, 10400), Connect(kCan1, 500000),
          Command(sim::kFnDisconnect, U32s({kCan1}))},
         Ioctl(0x04, five_baud),
         0x00},
        {"lookup table with two channels, none named: not checked",
         {Connect(kIso1, 500000), Connect(kCan2, 500000), Connect(0x03000005, 500000),
          Command(sim::kFnDisconnect, U32s({0x03000005}))},
         Ioctl(0x0B),
         0x00},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sim::Device d({});
        for (const Bytes& cmd : row.setup)
            ASSERT_EQ(0u, Answer(d, cmd));
        EXPECT_EQ(row.status, Answer(d, row.ioctl));
    }
}

} // namespace
