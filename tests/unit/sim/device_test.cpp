// The simulated VCI's answers to each command, without any transport.
#include "link/frame_codec.h"
#include "sim/device/device.h"
#include "sim_test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace simtest;

constexpr uint32_t kIsoKey = 0x01000006; // ISO15765 on ChannelID 1
constexpr uint32_t kCanKey = 0x01000005; // CAN on ChannelID 1

simtest::Served Handle(sim::Device& d, const Bytes& cmd, uint64_t now = 0) {
    return Serve(d, cmd, now);
}

TEST(SimDevice, FirmwareQueryIsAnsweredWithTheFirmwareValue) {
    sim::DeviceSettings s;
    s.firmware_version = 1;
    sim::Device d(s);
    auto r = Handle(d, {0x08, 0x00, 0x45, 0x03, 0x00, 0x00, 0x50, 0x00});
    ASSERT_TRUE(r.answer_due);
    // The answer of the receive example: 0C 00 45 03 00 00 55 00 01 00 00 00.
    EXPECT_EQ((Bytes{0x0C, 0x00, 0x45, 0x03, 0x00, 0x00, 0x55, 0x00, 0x01, 0x00, 0x00, 0x00}),
              r.answer);
}

// Each command is answered with its own function code, the status at offset 8, a correct
// length field and a correct checksum.
TEST(SimDevice, CommandsAreAnsweredWithTheirCodeAndStatus) {
    struct Case {
        const char* what;
        Bytes command;
        uint32_t status;
    };
    const Bytes good_connect = {0x14, 0x00, 0x02, 0x10, 0x00, 0x00, 0xF5, 0x00, 0x06, 0x00,
                                0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x20, 0xA1, 0x07, 0x00};
    Bytes bad_checksum = good_connect;
    bad_checksum[6] ^= 0x01;
    Bytes bad_length = Command(sim::kFnClose);
    bad_length[0] = 9; // says 9, is 8
    const Case cases[] = {
        {"open (worked example)",
         {0x14, 0x00, 0x00, 0x10, 0x00, 0x00, 0x8A, 0x02, 0x32, 0x36,
          0x31, 0x32, 0x31, 0x37, 0x31, 0x34, 0x30, 0x35, 0x30, 0x39},
         0x00},
        {"connect ISO15765 slot 1 (worked example)", good_connect, 0x00},
        {"connect unknown protocol", Connect(0x02000077, 10400), 0x03},
        {"connect too short", Command(sim::kFnConnect, U32s({kIsoKey})), 0x0A},
        {"checksum wrong", bad_checksum, 0x07},
        {"length field wrong", bad_length, 0x07},
        {"write on a channel never connected", Write(0x05000005, {1, 2, 3, 4}), 0x02},
        {"disconnect a channel never connected", Command(sim::kFnDisconnect, U32s({3})), 0x02},
        {"start periodic without message", Command(sim::kFnStartPeriodic, U32s({1, 0, 100})), 0x02},
        {"stop filter never started", Command(sim::kFnStopFilter, U32s({1, 4})), 0x02},
        {"programming voltage", Command(sim::kFnProgVoltage, U32s({12, 18000})), 0x00},
        {"programming voltage too short", Command(sim::kFnProgVoltage, U32s({12})), 0x0A},
        {"close (worked example)", {0x08, 0x00, 0x01, 0x10, 0x00, 0x00, 0x19, 0x00}, 0x00},
        {"unused code 0x100B", Command(0x100B), 0x01},
        {"rx-message code from the host", Command(sim::kFnRxMessage), 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Device d({});
        auto r = Handle(d, c.command);
        ASSERT_TRUE(r.answer_due);
        ASSERT_EQ(12u, r.answer.size());
        EXPECT_EQ(sim::read_u16(c.command.data() + 2), sim::read_u16(r.answer.data() + 2));
        EXPECT_EQ(12u, sim::read_u16(r.answer.data()));
        EXPECT_EQ(tavlink::CommandChecksum(r.answer.data(), r.answer.size()),
                  sim::read_u16(r.answer.data() + 6));
        EXPECT_EQ(c.status, Status(r.answer));
    }
}

TEST(SimDevice, TooShortForAFunctionCodeGetsNoAnswer) {
    sim::Device d({});
    const Bytes junk = {0x03, 0x00, 0x05};
    auto r = Handle(d, junk);
    EXPECT_FALSE(r.answer_due);
    EXPECT_TRUE(r.malformed);
}

TEST(SimDevice, WriteBatchIsAnsweredOnceWithItsFirstFailure) {
    sim::Device d({});
    ASSERT_EQ(0u, Status(Handle(d, Connect(kCanKey, 500000)).answer));
    const Bytes ok = {0x00, 0x00, 0x07, 0xE0, 0x01, 0x00};
    // Batch of three: the middle one names a channel that does not exist.
    auto r1 = Handle(d, Write(kCanKey, ok, 2));
    auto r2 = Handle(d, Write(0x07000005, ok, 1));
    auto r3 = Handle(d, Write(kCanKey, ok, 0));
    EXPECT_FALSE(r1.answer_due);
    EXPECT_FALSE(r2.answer_due);
    ASSERT_TRUE(r3.answer_due);
    EXPECT_EQ(sim::kFnWrite, sim::read_u16(r3.answer.data() + 2));
    EXPECT_EQ(0x02u, Status(r3.answer));
    // The next batch starts clean.
    EXPECT_EQ(0u, Status(Handle(d, Write(kCanKey, ok, 0)).answer));
    // A message the wrong protocol for its channel, and one without room for a CAN ID.
    EXPECT_EQ(0x15u, Status(Handle(d, Write(0x01000006, ok, 0)).answer));
    EXPECT_EQ(0x0Au, Status(Handle(d, Write(kCanKey, {0x07, 0xE0}, 0)).answer));
}

TEST(SimDevice, IoctlAnswersCarryTheIoctlIdAndResults) {
    sim::DeviceSettings s;
    s.vbatt_mv = 13250;
    sim::Device d(s);
    ASSERT_EQ(0u, Status(Handle(d, Connect(kIsoKey, 500000)).answer));
    ASSERT_EQ(0u, Status(Handle(d, Command(sim::kFnProgVoltage, U32s({15, 0xFFFFFFFF}))).answer));
    struct Case {
        const char* what;
        Bytes command;
        uint32_t status;
        Bytes results; // from offset 16
    };
    const Case cases[] = {
        // READ_VBATT: the worked-example command 0C 00 0D 10 00 00 2C 00 03 00 00 00.
        {"READ_VBATT",
         {0x0C, 0x00, 0x0D, 0x10, 0x00, 0x00, 0x2C, 0x00, 0x03, 0x00, 0x00, 0x00},
         0,
         U32s({13250})},
        {"READ_PROG_VOLTAGE after VOLTAGE_OFF", Ioctl(0x0E), 0, U32s({0xFFFFFFFF})},
        {"SET_CONFIG LOOPBACK 1", Ioctl(0x02, U32s({1, 0x03, 1})), 0, {}},
        {"GET_CONFIG DATA_RATE and LOOPBACK", Ioctl(0x01, U32s({2, 0x01, 0, 0x03, 0})), 0,
         U32s({2, 0x01, 500000, 0x03, 1})},
        {"GET_CONFIG with NumOfParams 0", Ioctl(0x01, U32s({0})), 0, U32s({0})},
        {"GET_CONFIG announcing more pairs than it carries", Ioctl(0x01, U32s({1000, 1, 0})), 0x0A,
         U32s({0})},
        {"SET_CONFIG LOOPBACK 2", Ioctl(0x02, U32s({1, 0x03, 2})), 0x05, {}},
        {"GET_DEVICE_INFO", Ioctl(0x800C, U32s({1, 0x10, 7, 7})), 0, U32s({1, 0x10, 0, 0})},
        {"maker block echoed", Ioctl(0x11005, Concat({U32s({3}), Bytes{0xA1, 0xB2, 0xC3}})), 0,
         Concat({U32s({3}), Bytes{0xA1, 0xB2, 0xC3}})},
        {"maker block announcing more bytes than it carries", Ioctl(0x11006, U32s({50})), 0x0A,
         U32s({0})},
        {"CLEAR_RX_BUFFER", Ioctl(0x08), 0, {}},
        {"maker control without data", Ioctl(0x11000), 0, {}},
        {"unknown IoctlID", Ioctl(0x06), 0x0F, {}},
        {"0x11002 unknown too", Ioctl(0x11002), 0x0F, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = Handle(d, c.command);
        ASSERT_TRUE(r.answer_due);
        ASSERT_GE(r.answer.size(), 16u);
        EXPECT_EQ(sim::kFnIoctl, sim::read_u16(r.answer.data() + 2));
        EXPECT_EQ(r.answer.size(), sim::read_u16(r.answer.data()));
        EXPECT_EQ(c.status, Status(r.answer));
        EXPECT_EQ(sim::read_u32(c.command.data() + 8), sim::read_u32(r.answer.data() + 12));
        EXPECT_EQ(c.results, Bytes(r.answer.begin() + 16, r.answer.end()));
    }
}

TEST(SimDevice, OpenForgetsChannelsOfTheLastSession) {
    sim::Device d({});
    ASSERT_EQ(0u, Status(Handle(d, Connect(kCanKey, 500000)).answer));
    ASSERT_EQ(0u, Status(Handle(d, Write(kCanKey, {0, 0, 7, 0xE0, 1})).answer));
    Handle(d, Command(sim::kFnOpen, Bytes(12, '0')));
    EXPECT_EQ(0x02u, Status(Handle(d, Write(kCanKey, {0, 0, 7, 0xE0, 1})).answer));
}

} // namespace
