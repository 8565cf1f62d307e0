// PassThruWriteMsgs through the exported function against the simulated VCI.
#include "tests/e2e/messaging/messaging_fixture.h"

namespace apitest {
namespace {

using Write = Messaging;

TEST_F(Write, TheCommandOfTheLastMessageIsThatOfTheWorkedExample) {
    ASSERT_NO_FATAL_FAILURE(AllowWritesTo(channel_, 0x7E0));
    PASSTHRU_MSG msg = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x01, 0x0C}, 0x40);
    J2534_U32 count = 1;
    ASSERT_EQ(api_.WriteMsgs(channel_, &msg, &count, 100), STATUS_NOERROR);
    const std::vector<sim::Bytes> sent = CommandsOf(kFnWrite);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (sim::Bytes{0x26, 0x00, 0x05, 0x10, 0x00, 0x00, 0x7C, 0x01, 0x06, 0x00,
                                   0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 0x00, 0x07, 0xE0, 0x01, 0x0C}));
    // The caller's message is not changed, and the count is not written back.
    EXPECT_EQ(msg.ProtocolID, static_cast<J2534_U32>(ISO15765));
    EXPECT_EQ(count, 1u);
}

TEST_F(Write, ABatchOfThreeCountsDownAndGetsOneAnswer) {
    ASSERT_NO_FATAL_FAILURE(AllowWritesTo(channel_, 0x7E0));
    ASSERT_NO_FATAL_FAILURE(AllowWritesTo(channel_, 0x7DF));
    PASSTHRU_MSG msgs[3] = {
        Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00}),
        Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x01, 0x00, 0x55}),
        Msg(ISO15765, {0x00, 0x00, 0x07, 0xDF, 0x01}),
    };
    J2534_U32 count = 3;
    ASSERT_EQ(api_.WriteMsgs(channel_, msgs, &count, 0), STATUS_NOERROR);
    const std::vector<sim::Bytes> sent = CommandsOf(kFnWrite);
    ASSERT_EQ(sent.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(U16At(sent[i], 0), msgs[i].DataSize + 32);
        EXPECT_EQ(U16At(sent[i], 4), 2 - i) << "remaining count";
        EXPECT_EQ(U16At(sent[i], 6), tavlink::CommandChecksum(sent[i].data(), sent[i].size()));
        EXPECT_EQ(U32At(sent[i], 8), Key(channel_, ISO15765));
        EXPECT_EQ(U32At(sent[i], 24), msgs[i].DataSize);
        EXPECT_TRUE(
            std::equal(msgs[i].Data, msgs[i].Data + msgs[i].DataSize, sent[i].begin() + 32));
    }
    // The batch's one answer was taken; none is left for the next write to find.
    vci_->script().no_answer(kFnWrite);
    const uint32_t start = os::tick_ms();
    EXPECT_EQ(api_.WriteMsgs(channel_, msgs, &count, 60000), ERR_TIMEOUT);
    const uint32_t took = os::tick_ms() - start;
    EXPECT_GE(took, 2900u);
    EXPECT_LT(took, 5500u) << "the caller's Timeout plays no part";
}

TEST_F(Write, AMessageWithoutDataAnywhereFailsTheBatchBeforeAnyOfItIsSent) {
    // A batch sent in part would put its first messages on the vehicle while the caller,
    // told ERR_FAILED, sends them all again.
    for (size_t empty = 0; empty < 3; ++empty) {
        SCOPED_TRACE(empty);
        PASSTHRU_MSG msgs[3] = {
            Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00}),
            Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00}),
            Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00}),
        };
        msgs[empty].DataSize = 0;
        J2534_U32 count = 3;
        const uint32_t start = os::tick_ms();
        EXPECT_EQ(api_.WriteMsgs(channel_, msgs, &count, 1000), ERR_FAILED);
        EXPECT_LT(os::tick_ms() - start, 1000u) << "no answer is awaited";
        EXPECT_EQ(LastErrorText(), "Send Data To Vci Error");
        EXPECT_EQ(count, 3u);
    }
    os::sleep_ms(200);
    EXPECT_TRUE(CommandsOf(kFnWrite).empty());
}

TEST_F(Write, TheVciStatusIsReturnedUnchangedAndLeavesTheLastError) {
    ASSERT_NO_FATAL_FAILURE(AllowWritesTo(channel_, 0x7E0));
    // A known last error first.
    PASSTHRU_MSG empty = Msg(ISO15765, {});
    J2534_U32 one = 1;
    ASSERT_EQ(api_.WriteMsgs(channel_, &empty, &one, 0), ERR_FAILED);
    ASSERT_EQ(LastErrorText(), "Send Data To Vci Error");

    vci_->script().status(kFnWrite, ERR_INVALID_MSG);
    PASSTHRU_MSG msg = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00});
    EXPECT_EQ(api_.WriteMsgs(channel_, &msg, &one, 0), ERR_INVALID_MSG);
    EXPECT_EQ(LastErrorText(), "Send Data To Vci Error");
    // A value no J2534 code has is ERR_FAILED, and the last error tells it.
    vci_->script().status(kFnWrite, 0x8001);
    EXPECT_EQ(api_.WriteMsgs(channel_, &msg, &one, 0), ERR_FAILED);
    EXPECT_EQ(LastErrorText(), "Error Not Define[32769]");

    vci_->script().clear_status(kFnWrite);
    EXPECT_EQ(api_.WriteMsgs(channel_, &msg, &one, 0), STATUS_NOERROR);
    EXPECT_EQ(LastErrorText(), "Error Not Define[0]");
}

TEST_F(Write, RequestsTheRecordsCannotHoldAreRefusedBeforeAnythingIsSent) {
    PASSTHRU_MSG ok = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00});
    PASSTHRU_MSG big = ok;
    big.DataSize = 4129;
    PASSTHRU_MSG huge = ok;
    huge.DataSize = 0xFFFFFFFF;
    struct Row {
        const char* what;
        std::vector<PASSTHRU_MSG> batch;
        J2534_U32 channel;
        J2534_STATUS expected;
    };
    const Row rows[] = {
        {"DataSize 4129", {big}, 1, ERR_INVALID_MSG},
        {"DataSize 4129 second", {ok, big}, 1, ERR_INVALID_MSG},
        {"DataSize 0xFFFFFFFF", {huge}, 1, ERR_INVALID_MSG},
        {"channel 11", {ok}, 11, ERR_INVALID_CHANNEL_ID},
        {"channel 0", {ok}, 0, ERR_INVALID_CHANNEL_ID},
    };
    for (const Row& row : rows) {
        std::vector<PASSTHRU_MSG> batch = row.batch;
        J2534_U32 count = static_cast<J2534_U32>(batch.size());
        EXPECT_EQ(api_.WriteMsgs(row.channel, batch.data(), &count, 0), row.expected) << row.what;
    }
    J2534_U32 count = 1;
    EXPECT_EQ(api_.WriteMsgs(channel_, nullptr, &count, 0), ERR_NULL_PARAMETER);
    EXPECT_EQ(api_.WriteMsgs(channel_, &ok, nullptr, 0), ERR_NULL_PARAMETER);
    os::sleep_ms(100);
    EXPECT_TRUE(CommandsOf(kFnWrite).empty());
    // The DataSize the Data array holds in full is sent; the VCI refuses it, as it is longer
    // than an ISO 15765 message can be (4095 bytes after the identifier).
    PASSTHRU_MSG full = ok;
    full.DataSize = 4128;
    EXPECT_EQ(api_.WriteMsgs(channel_, &full, &count, 0), ERR_INVALID_MSG);
    const std::vector<sim::Bytes> sent = CommandsOf(kFnWrite);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 4160u);
}

TEST_F(Write, AWriteWhoseProtocolChangedPausesFirst) {
    ASSERT_NO_FATAL_FAILURE(AllowWritesTo(channel_, 0x7E0));
    J2534_U32 can = 0;
    ASSERT_EQ(api_.Connect(deviceId_, CAN, 0, 500000, &can), STATUS_NOERROR);
    PASSTHRU_MSG iso = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00});
    PASSTHRU_MSG raw = Msg(CAN, {0x00, 0x00, 0x01, 0x23, 0x11});
    J2534_U32 one = 1;
    ASSERT_EQ(api_.WriteMsgs(channel_, &iso, &one, 0), STATUS_NOERROR);
    for (int i = 0; i < 2; ++i) {
        uint32_t start = os::tick_ms();
        ASSERT_EQ(api_.WriteMsgs(can, &raw, &one, 0), STATUS_NOERROR);
        EXPECT_GE(os::tick_ms() - start, 50u) << "ISO15765 to CAN";
        start = os::tick_ms();
        ASSERT_EQ(api_.WriteMsgs(channel_, &iso, &one, 0), STATUS_NOERROR);
        EXPECT_GE(os::tick_ms() - start, 50u) << "CAN to ISO15765";
    }
}

} // namespace
} // namespace apitest
