// Command bytes of the device and channel operations against fixed byte strings.
#include "core/core_commands.h"
#include "j2534/j2534_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(const CommandBuilder& cmd) {
    return {cmd.data(), cmd.data() + cmd.size()};
}

os::LocalTime At(int year, int month, int day, int hour, int minute, int second) {
    return {year, month, day, hour, minute, second, 0};
}

TEST(CoreCommands, WorkedExamplesComeOutByteForByte) {
    struct Row {
        const char* name;
        CommandBuilder cmd;
        std::vector<uint8_t> expected;
    };
    const Row rows[] = {
        {"open 2026-12-17 14:05:09",
         BuildOpenCommand(At(2026, 12, 17, 14, 5, 9)),
         {0x14, 0x00, 0x00, 0x10, 0x00, 0x00, 0x8A, 0x02, 0x32, 0x36,
          0x31, 0x32, 0x31, 0x37, 0x31, 0x34, 0x30, 0x35, 0x30, 0x39}},
        {"close", BuildCloseCommand(), {0x08, 0x00, 0x01, 0x10, 0x00, 0x00, 0x19, 0x00}},
        {"firmware version query",
         BuildFirmwareVersionQuery(),
         {0x08, 0x00, 0x45, 0x03, 0x00, 0x00, 0x50, 0x00}},
        {"connect ISO15765 slot 1, 500 kbit/s",
         BuildConnectCommand(0x01000006, 0, 500000),
         {0x14, 0x00, 0x02, 0x10, 0x00, 0x00, 0xF5, 0x00, 0x06, 0x00,
          0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x20, 0xA1, 0x07, 0x00}},
        {"disconnect, channel field 0",
         BuildDisconnectCommand(),
         {0x0C, 0x00, 0x03, 0x10, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"programming voltage off on pin 15",
         BuildProgrammingVoltageCommand(15, VOLTAGE_OFF),
         {0x10, 0x00, 0x0A, 0x10, 0x00, 0x00, 0x35, 0x04, 0x0F, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
          0xFF}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Bytes(row.cmd), row.expected) << row.name;
    }
}

TEST(CoreCommands, ConnectCarriesTheChannelKeyOfItsSlot) {
    const CommandBuilder cmd = BuildConnectCommand((3u << 24) | ISO15765, 0x800, 250000);
    const std::vector<uint8_t> payload(cmd.data() + 8, cmd.data() + cmd.size());
    EXPECT_EQ(payload, (std::vector<uint8_t>{0x06, 0x00, 0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x90,
                                             0xD0, 0x03, 0x00}));
}

TEST(CoreCommands, DateTimeTextPadsTheYearWithASpace) {
    struct Row {
        os::LocalTime time;
        const char* expected;
    };
    const Row rows[] = {
        {At(2026, 12, 17, 14, 5, 9), "261217140509"},
        {At(2009, 3, 2, 9, 7, 3), " 90302090703"},
        {At(2005, 1, 1, 0, 0, 0), " 50101000000"},
        {At(2000, 2, 29, 23, 59, 59), " 00229235959"},
        {At(2099, 10, 31, 12, 30, 1), "991031123001"},
    };
    for (const Row& row : rows) {
        char text[kDateTimeTextSize];
        FormatOpenDateTime(row.time, text);
        EXPECT_EQ(std::string(text, sizeof text), row.expected) << row.time.year;
    }
}

TEST(CommandBuilder, APayloadThatDoesNotFitIsRefusedNotOverrun) {
    CommandBuilder cmd(kFnWrite);
    std::vector<uint8_t> big(kMaxCommandSize - kCommandHeaderSize, 0xAB);
    cmd.PutBytes(big.data(), big.size());
    ASSERT_TRUE(cmd.ok());
    EXPECT_EQ(cmd.size(), kMaxCommandSize);

    cmd.PutU32(1);
    cmd.PutBytes(big.data(), 1);
    EXPECT_FALSE(cmd.ok());
    EXPECT_EQ(cmd.size(), kMaxCommandSize);
}

TEST(CommandBuilder, ChecksumSkipsItsOwnFieldAndWrapsAt16Bits) {
    CommandBuilder cmd(kFnWrite, 2);
    std::vector<uint8_t> ff(300, 0xFF); // 300 * 255 = 76,500: wraps past 65,535
    cmd.PutBytes(ff.data(), ff.size());
    const uint8_t* bytes = cmd.Finish();
    const uint16_t stored = tavlink::ReadU16(bytes + 6);
    const unsigned header = (308 & 0xFF) + (308 >> 8) + 0x05 + 0x10 + 2;
    EXPECT_EQ(stored, static_cast<uint16_t>((header + 300u * 0xFF) & 0xFFFF));
    // A second Finish gives the same checksum: the field itself is not summed.
    EXPECT_EQ(tavlink::ReadU16(cmd.Finish() + 6), stored);
}

} // namespace
