// The messaging commands' bytes and the bounds of received-message records.
#include "core/message_commands.h"

#include <gtest/gtest.h>

#include <cstring>

#include <vector>

namespace {

std::vector<uint8_t> Bytes(const CommandBuilder& cmd) {
    return std::vector<uint8_t>(cmd.data(), cmd.data() + cmd.size());
}

// A received-message record of the given length with a recognisable message in it.
std::vector<uint8_t> Record(size_t length) {
    std::vector<uint8_t> block(kMaxCommandSize, 0);
    tavlink::WriteU16(block.data(), static_cast<uint16_t>(length));
    tavlink::WriteU16(block.data() + 2, kFnReceivedMessage);
    tavlink::WriteU32(block.data() + 12, 0x02000006); // channel 2, ISO15765
    tavlink::WriteU32(block.data() + 16, 0x11);
    tavlink::WriteU32(block.data() + 20, 0x40);
    tavlink::WriteU32(block.data() + 24, 123456);
    tavlink::WriteU32(block.data() + 28, length >= 36 ? static_cast<uint32_t>(length - 36) : 0);
    tavlink::WriteU32(block.data() + 32, 7);
    for (size_t i = 36; i < block.size(); ++i) {
        block[i] = static_cast<uint8_t>(i);
    }
    return block;
}

TEST(MessagingCommands, WriteCommandCutsTheRemainingCountTo16Bits) {
    PASSTHRU_MSG msg{};
    msg.ProtocolID = 6;
    msg.DataSize = 1;
    msg.Data[0] = 0xAB;
    struct Row {
        uint32_t remaining;
        uint16_t field;
    };
    for (const Row& row : {Row{0, 0}, Row{2, 2}, Row{0xFFFF, 0xFFFF}, Row{70000, 4464}}) {
        const CommandBuilder cmd = BuildWriteCommand(msg, 3, row.remaining);
        ASSERT_TRUE(cmd.ok());
        EXPECT_EQ(tavlink::ReadU16(cmd.data() + 4), row.field) << row.remaining;
        EXPECT_EQ(tavlink::ReadU32(cmd.data() + 8), 0x03000006u);
        EXPECT_EQ(cmd.size(), 33u);
    }
}

TEST(MessagingCommands, FilterAndPeriodicCommandsCarryWhatIsGiven) {
    PASSTHRU_MSG m{};
    m.ProtocolID = 5;
    m.DataSize = 4;
    struct Row {
        const char* what;
        const PASSTHRU_MSG* mask;
        const PASSTHRU_MSG* pattern;
        const PASSTHRU_MSG* flow;
        uint32_t type;
        size_t size;
    };
    const Row rows[] = {
        {"all three, flow control", &m, &m, &m, FLOW_CONTROL_FILTER, 104},
        {"all three, pass", &m, &m, &m, PASS_FILTER, 76},
        {"pattern only", nullptr, &m, nullptr, BLOCK_FILTER, 48},
        {"none", nullptr, nullptr, nullptr, FLOW_CONTROL_FILTER, 20},
    };
    for (const Row& row : rows) {
        const CommandBuilder cmd =
            BuildStartFilterCommand(1, row.type, 29, row.mask, row.pattern, row.flow);
        EXPECT_TRUE(cmd.ok()) << row.what;
        EXPECT_EQ(cmd.size(), row.size) << row.what;
        EXPECT_EQ(tavlink::ReadU16(cmd.data()), row.size) << row.what;
    }
    EXPECT_EQ(Bytes(BuildStopPeriodicCommand(2, 59)),
              (std::vector<uint8_t>{0x10, 0x00, 0x07, 0x10, 0x00, 0x00, 0x64, 0x00, 0x02, 0x00,
                                    0x00, 0x00, 0x3B, 0x00, 0x00, 0x00}));
    EXPECT_EQ(BuildStartPeriodicCommand(1, 0, 100, nullptr).size(), 20u);
    EXPECT_EQ(BuildStartPeriodicCommand(1, 0, 100, &m).size(), 48u);

    // A message whose DataSize the Data array cannot hold makes the command fail, unread.
    PASSTHRU_MSG big = m;
    big.DataSize = 4129;
    EXPECT_FALSE(BuildWriteCommand(big, 1, 0).ok());
    EXPECT_FALSE(BuildStartPeriodicCommand(1, 0, 100, &big).ok());
    PASSTHRU_MSG third = m;
    third.DataSize = 1472; // 20 + 3 x (24 + 1472) = 4508 fits exactly
    EXPECT_TRUE(BuildStartFilterCommand(1, 3, 0, &third, &third, &third).ok());
    third.DataSize = 1473;
    EXPECT_FALSE(BuildStartFilterCommand(1, 3, 0, &third, &third, &third).ok());
}

TEST(ReceivedRecords, OnlyRecordsThatHoldAMessageAndFitOneAreCopied) {
    struct Row {
        size_t length;
        bool copied;
    };
    const Row rows[] = {{0, false},   {12, false},   {35, false},   {36, true},     {37, true},
                        {4164, true}, {4165, false}, {4508, false}, {0xFFFF, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        const std::vector<uint8_t> block = Record(row.length);
        PASSTHRU_MSG out;
        std::memset(&out, 0xA5, sizeof out);
        EXPECT_EQ(CopyReceivedRecord(block.data(), block.size(), &out), row.copied);
        if (!row.copied) {
            EXPECT_EQ(out.ProtocolID, 0xA5A5A5A5u) << "left alone";
            continue;
        }
        EXPECT_EQ(out.ProtocolID, 6u) << "channel byte removed";
        EXPECT_EQ(out.RxStatus, 0x11u);
        EXPECT_EQ(out.TxFlags, 0x40u);
        EXPECT_EQ(out.Timestamp, 123456u);
        const size_t data = row.length - 36;
        EXPECT_EQ(out.DataSize, data);
        // 7 where the message has that much data, else past it: then DataSize.
        EXPECT_EQ(out.ExtraDataIndex, data >= 7 ? 7u : data);
        if (data > 0) {
            EXPECT_EQ(out.Data[0], 36);
            EXPECT_EQ(out.Data[data - 1], static_cast<uint8_t>(row.length - 1));
        }
        if (data < kPassThruDataSize) {
            EXPECT_EQ(out.Data[data], 0xA5) << "nothing beyond the record";
        }
    }
    // A length beyond the block it came in is not trusted either.
    const std::vector<uint8_t> block = Record(100);
    PASSTHRU_MSG out{};
    EXPECT_FALSE(CopyReceivedRecord(block.data(), 99, &out));
}

TEST(ReceivedRecords, DataSizeAndExtraDataIndexAreAlwaysWithinTheDataThatCame) {
    struct Row {
        const char* what;
        uint32_t rxStatus;
        uint32_t dataSize; // as the record claims it
        uint32_t extra;    // as the record claims it
        size_t held;       // data bytes the record carries
        uint32_t readSize; // as the application reads them
        uint32_t readExtra;
    };
    const Row rows[] = {
        {"a message without extra data", 0, 6, 0, 6, 6, 6},
        {"a loopback copy", TX_MSG_TYPE, 6, 0, 6, 6, 6},
        {"extra data from byte 4 (J1850 PWM IFR)", 0, 6, 4, 6, 6, 4},
        {"ExtraDataIndex = DataSize", 0, 6, 6, 6, 6, 6},
        {"ExtraDataIndex beyond the data", 0, 6, 200, 6, 6, 6},
        {"DataSize 0xFFFFFFFF", 0, 0xFFFFFFFFu, 0, 5, 5, 5},
        {"DataSize beyond the bytes held", 0, 4128, 4000, 10, 10, 10},
        {"DataSize below the bytes held", 0, 3, 0, 10, 3, 3},
        {"the longest message", 0, 0xFFFFFFFFu, 0, 4128, 4128, 4128},
        {"no data at all", 0, 9, 9, 0, 0, 0},
        {"START_OF_MESSAGE", START_OF_MESSAGE, 4, 0, 4, 4, 0},
        {"RX_BREAK", RX_BREAK, 0, 0, 0, 0, 0},
        {"TX_DONE", TX_INDICATION, 4, 0, 4, 4, 0},
        {"TX_DONE with its own index", TX_INDICATION | TX_MSG_TYPE, 4, 2, 4, 4, 2},
        {"an indication claiming more than it has", START_OF_MESSAGE, 99, 50, 4, 4, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> block = Record(36 + row.held);
        tavlink::WriteU32(block.data() + 16, row.rxStatus);
        tavlink::WriteU32(block.data() + 28, row.dataSize);
        tavlink::WriteU32(block.data() + 32, row.extra);
        PASSTHRU_MSG out;
        std::memset(&out, 0xA5, sizeof out);
        ASSERT_TRUE(CopyReceivedRecord(block.data(), block.size(), &out));
        EXPECT_EQ(out.RxStatus, row.rxStatus);
        EXPECT_EQ(out.DataSize, row.readSize);
        EXPECT_EQ(out.ExtraDataIndex, row.readExtra);
    }
}

} // namespace
