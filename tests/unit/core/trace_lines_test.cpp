// The daily-log lines of the exported functions, before scrambling.
#include "core/trace_lines.h"
#include "j2534/j2534_api.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

const os::LocalTime kAt12_345 = {2026, 12, 18, 10, 20, 12, 345};
const os::LocalTime kAt01_002 = {2026, 12, 18, 10, 20, 1, 2};

PASSTHRU_MSG Message(std::initializer_list<uint8_t> data) {
    PASSTHRU_MSG msg{};
    msg.ProtocolID = ISO15765;
    for (uint8_t b : data) {
        msg.Data[msg.DataSize++] = b;
    }
    return msg;
}

TEST(TraceLines, EachFunctionsLineReadsExactly) {
    const PASSTHRU_MSG write = Message({0x02, 0x10, 0x03});
    const PASSTHRU_MSG read = Message({0x00, 0x00, 0x07, 0xE8, 0x41, 0x0C, 0x1A, 0xF8});
    const PASSTHRU_MSG periodic = Message({0x01, 0x3E});
    uint8_t keyword = 0x33;
    const SBYTE_ARRAY fiveBaud{1, &keyword};
    const PASSTHRU_MSG fastInit = Message({0xC1, 0x33, 0xF1, 0x81, 0x66});
    struct Row {
        std::string line;
        const char* expected;
    };
    const Row rows[] = {
        {MessageTraceLine(kAt12_345, "Write", 1, write), "[12.345] Write[1]:02 10 03 \n"},
        {MessageTraceLine(kAt01_002, "Read", 2, read),
         "[01.002] Read[2]:00 00 07 E8 41 0C 1A F8 \n"},
        {ConnectTraceLine(kAt01_002, ISO15765, 500000, 0x800, 1),
         "[01.002] PassThruConnect ProtocolID[00000006] , BaudRate[500000] , Flags[00000800] , "
         "ChannelID[1]\n"},
        {ConnectTraceLine(kAt12_345, 0x8004, 10400, 0, 10),
         "[12.345] PassThruConnect ProtocolID[00008004] , BaudRate[10400] , Flags[00000000] , "
         "ChannelID[10]\n"},
        {DisconnectTraceLine(kAt12_345, 3), "[12.345] PassThruDisconnect ChannelID[3]\n"},
        {StartPeriodicTraceLine(kAt01_002, 4, 2000, periodic),
         "[01.002] StartPeriodic[4]: 200001 3E \n"},
        {StopPeriodicTraceLine(kAt12_345, 59), "[12.345] StopPeriodic[59]\n"},
        {FiveBaudInitTraceLine(kAt12_345, fiveBaud), "[12.345] FIVE BAUD INIT:33 \n"},
        {FastInitTraceLine(kAt01_002, fastInit), "[01.002] FAST INIT:C1 33 F1 81 66 \n"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.line, row.expected);
    }
}

TEST(TraceLines, ADataSizeBeyondTheRecordIsDumpedOnlyUpToTheRecord) {
    PASSTHRU_MSG msg{};
    msg.DataSize = 0xFFFFFFFF;
    msg.Data[kPassThruDataSize - 1] = 0x5A;
    const std::string line = MessageTraceLine(kAt12_345, "Read", 1, msg);
    const std::string prefix = "[12.345] Read[1]:";
    ASSERT_EQ(line.size(), prefix.size() + kPassThruDataSize * 3 + 1);
    EXPECT_EQ(line.substr(line.size() - 4), "5A \n");

    SBYTE_ARRAY none{5, nullptr};
    EXPECT_EQ(FiveBaudInitTraceLine(kAt12_345, none), "[12.345] FIVE BAUD INIT:\n");
}

} // namespace
