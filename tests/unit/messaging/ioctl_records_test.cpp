// The ioctl command sizes and the answers written back into the caller's records.
#include "core/ioctl_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <vector>

namespace {

// An ioctl answer block: IoctlID, a count and then `words` u32 values (or raw bytes).
std::vector<uint8_t> Answer(uint32_t ioctlId, uint32_t count, const std::vector<uint32_t>& words,
                            size_t lengthOverride = 0) {
    std::vector<uint8_t> block(kMaxCommandSize, 0);
    tavlink::WriteU16(block.data() + 2, kFnIoctl);
    tavlink::WriteU32(block.data() + 8, 0x33);
    tavlink::WriteU32(block.data() + 12, ioctlId);
    tavlink::WriteU32(block.data() + 16, count);
    size_t at = 20;
    for (uint32_t w : words) {
        tavlink::WriteU32(block.data() + at, w);
        at += 4;
    }
    tavlink::WriteU16(block.data(),
                      static_cast<uint16_t>(lengthOverride != 0 ? lengthOverride : at));
    return block;
}

TEST(IoctlCommand, SizesUpToTheCommandBufferAreBuiltAndLargerOnesRefused) {
    std::vector<SCONFIG> pairs(562);
    std::vector<uint8_t> bytes(4493);
    std::vector<SPARAM> triples(375);
    struct Row {
        const char* what;
        uint32_t id;
        uint32_t count;
        J2534_STATUS expected;
        size_t size;
    };
    const Row rows[] = {
        {"561 pairs", SET_CONFIG, 561, STATUS_NOERROR, 4504},
        {"562 pairs", GET_CONFIG, 562, ERR_INVALID_MSG, 0},
        {"4492 bytes", ADD_TO_FUNCT_MSG_LOOKUP_TABLE, 4492, STATUS_NOERROR, 4508},
        {"4493 bytes", DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, 4493, ERR_INVALID_MSG, 0},
        {"374 triples", GET_DEVICE_INFO, 374, STATUS_NOERROR, 4504},
        {"375 triples", GET_DEVICE_INFO, 375, ERR_INVALID_MSG, 0},
        {"0 pairs", GET_CONFIG, 0, STATUS_NOERROR, 16},
    };
    for (const Row& row : rows) {
        SCONFIG_LIST config{row.count, pairs.data()};
        SBYTE_ARRAY block{row.count, bytes.data()};
        SPARAM_LIST params{row.count, triples.data()};
        const void* in = row.id == GET_DEVICE_INFO ? nullptr
                         : (row.id == GET_CONFIG || row.id == SET_CONFIG)
                             ? static_cast<const void*>(&config)
                             : static_cast<const void*>(&block);
        const void* out = row.id == GET_DEVICE_INFO ? &params : nullptr;
        CommandBuilder cmd(kFnIoctl);
        EXPECT_EQ(BuildIoctlCommand(row.id, 1, in, out, &cmd), row.expected) << row.what;
        if (row.expected == STATUS_NOERROR) {
            EXPECT_EQ(cmd.size(), row.size) << row.what;
            EXPECT_EQ(tavlink::ReadU16(cmd.data()), row.size) << row.what;
        }
    }
    // FAST_INIT: without a message an all-zero header; with one, the channel in its top byte.
    CommandBuilder none(kFnIoctl);
    ASSERT_EQ(BuildIoctlCommand(FAST_INIT, 2, nullptr, nullptr, &none), STATUS_NOERROR);
    EXPECT_EQ(none.size(), 36u);
    PASSTHRU_MSG msg{};
    msg.ProtocolID = 4;
    msg.DataSize = 5;
    CommandBuilder fast(kFnIoctl);
    ASSERT_EQ(BuildIoctlCommand(FAST_INIT, 2, &msg, nullptr, &fast), STATUS_NOERROR);
    EXPECT_EQ(fast.size(), 41u);
    EXPECT_EQ(tavlink::ReadU32(fast.data() + 12), 0x02000004u);
    CommandBuilder other(kFnIoctl);
    EXPECT_EQ(BuildIoctlCommand(0x06, 1, nullptr, nullptr, &other), ERR_INVALID_IOCTL_ID);
    EXPECT_EQ(BuildIoctlCommand(GET_PROTOCOL_INFO, 1, nullptr, nullptr, &other),
              ERR_INVALID_IOCTL_ID);
}

TEST(IoctlAnswer, ResultsGoIntoNoMoreThanTheCallerSupplied) {
    struct Row {
        const char* what;
        uint32_t answerCount;
        uint32_t supplied;
        size_t length; // 0: as many bytes as the entries need
        J2534_STATUS expected;
        uint32_t written;
    };
    const Row rows[] = {
        {"as many as asked", 2, 2, 0, STATUS_NOERROR, 2},
        {"fewer than asked", 1, 3, 0, STATUS_NOERROR, 1},
        {"more than asked", 3, 2, 0, ERR_BUFFER_OVERFLOW, 2},
        {"none", 0, 2, 0, ERR_BUFFER_EMPTY, 0},
        {"count beyond the answer's length", 500, 600, 36, ERR_BUFFER_OVERFLOW, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint32_t> words;
        for (uint32_t i = 0; i < row.answerCount && i < 3; ++i) {
            words.push_back(0x100 + i);
            words.push_back(0x200 + i);
        }
        const std::vector<uint8_t> block = Answer(GET_CONFIG, row.answerCount, words, row.length);
        std::vector<SCONFIG> entries(row.supplied + 1, SCONFIG{0xA5, 0xA5});
        SCONFIG_LIST list{row.supplied, entries.data()};
        IoctlAnswer answer;
        EXPECT_EQ(ApplyIoctlAnswer(GET_CONFIG, block.data(), block.size(), &list, nullptr, &answer),
                  row.expected);
        EXPECT_EQ(answer.vciError, 0x33u);
        EXPECT_EQ(list.NumOfParams, row.written);
        for (uint32_t i = 0; i < row.written; ++i) {
            EXPECT_EQ(entries[i].Parameter, 0x100 + i);
            EXPECT_EQ(entries[i].Value, 0x200 + i);
        }
        EXPECT_EQ(entries[row.supplied].Parameter, 0xA5u) << "beyond the caller's entries";
    }
}

TEST(IoctlAnswer, AnAnswerOfAnotherControlWritesNothingButStillCleansUp) {
    const std::vector<uint8_t> config = Answer(GET_CONFIG, 3, {1, 2, 3, 4, 5, 6});
    uint32_t mv = 7;
    IoctlAnswer answer;
    EXPECT_EQ(ApplyIoctlAnswer(READ_VBATT, config.data(), config.size(), nullptr, &mv, &answer),
              STATUS_NOERROR);
    EXPECT_EQ(mv, 7u);
    EXPECT_EQ(answer.ioctlId, static_cast<uint32_t>(GET_CONFIG));

    struct Row {
        uint32_t id;
        IoctlCleanUp cleanUp;
    };
    for (const Row& row : {Row{CLEAR_RX_BUFFER, IoctlCleanUp::PurgeReceived},
                           Row{CLEAR_PERIODIC_MSGS, IoctlCleanUp::ReleasePeriodicIds},
                           Row{CLEAR_MSG_FILTERS, IoctlCleanUp::ReleaseFilterIds},
                           Row{CLEAR_TX_BUFFER, IoctlCleanUp::None}}) {
        const std::vector<uint8_t> block = Answer(row.id, 0, {});
        EXPECT_EQ(ApplyIoctlAnswer(READ_VBATT, block.data(), block.size(), nullptr, &mv, &answer),
                  STATUS_NOERROR);
        EXPECT_EQ(answer.cleanUp, row.cleanUp) << row.id;
    }
}

TEST(IoctlAnswer, FastInitResponsesAreCutToOneMessage) {
    struct Row {
        const char* what;
        size_t length;
        uint32_t dataSize; // as the answer claims it
        J2534_STATUS expected;
        uint32_t readSize; // as the application reads it
    };
    const Row rows[] = {
        {"six data bytes", 16 + 24 + 6, 6, STATUS_NOERROR, 6},
        {"no header at all", 16, 0, ERR_BUFFER_EMPTY, 0},
        {"header, DataSize 0", 40, 0, ERR_BUFFER_EMPTY, 0},
        {"header, DataSize 6, no data", 40, 6, ERR_BUFFER_EMPTY, 0},
        {"DataSize 0xFFFFFFFF, six data bytes", 16 + 24 + 6, 0xFFFFFFFFu, STATUS_NOERROR, 6},
        {"longest answer", 4508, 4468, STATUS_NOERROR, 4128},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> block(kMaxCommandSize, 0x3C);
        tavlink::WriteU16(block.data(), static_cast<uint16_t>(row.length));
        tavlink::WriteU32(block.data() + 8, 0);
        tavlink::WriteU32(block.data() + 12, FAST_INIT);
        tavlink::WriteU32(block.data() + 16, 0x03000004);
        tavlink::WriteU32(block.data() + 20, 0); // RxStatus: a message, no indication
        tavlink::WriteU32(block.data() + 32, row.dataSize);
        PASSTHRU_MSG out;
        std::memset(&out, 0xA5, sizeof out);
        IoctlAnswer answer;
        EXPECT_EQ(ApplyIoctlAnswer(FAST_INIT, block.data(), block.size(), nullptr, &out, &answer),
                  row.expected);
        EXPECT_EQ(out.DataSize, row.readSize);
        EXPECT_EQ(out.ExtraDataIndex, row.readSize) << "a response has no extra data";
        if (row.length >= 40) {
            EXPECT_EQ(out.ProtocolID, 4u) << "channel byte cleared";
        }
        const size_t held = row.length >= 40 ? std::min<size_t>(row.length - 40, 4128) : 0;
        if (held > 0) {
            EXPECT_EQ(out.Data[held - 1], 0x3C);
        }
        if (held < kPassThruDataSize) {
            EXPECT_EQ(out.Data[held], 0) << "the rest of the record is cleared";
        }
    }
}

TEST(IoctlPlaceholder, OnlyDataRateEntriesGetAValue) {
    SCONFIG entries[3] = {{DATA_RATE, 1}, {LOOPBACK, 2}, {DATA_RATE, 3}};
    SCONFIG_LIST list{3, entries};
    PlaceholderGetConfig(&list);
    EXPECT_EQ(entries[0].Value, 10400u);
    EXPECT_EQ(entries[1].Value, 2u);
    EXPECT_EQ(entries[2].Value, 10400u);
}

} // namespace
