// Two channels at once on the simulated VCI: a disconnect, a clear or a stop on one of them
// leaves the other one's filters, periodic messages and IDs alone, once the application has
// named the channel (neither the disconnect nor the ioctl command carries it).
#include "tests/e2e/messaging/messaging_fixture.h"

namespace apitest {
namespace {

class TwoChannels : public Messaging {
protected:
    void SetUp() override {
        Messaging::SetUp();
        ASSERT_EQ(api_.Connect(deviceId_, ISO15765, 0, 500000, &second_), STATUS_NOERROR);
        ASSERT_EQ(second_, 2u);
    }

    // The flow-control filter that lets the engine ECU's answers (0x7E8) in.
    J2534_STATUS EcuFilter(J2534_U32 channel, J2534_U32* id) {
        PASSTHRU_MSG mask = Msg(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
        PASSTHRU_MSG pattern = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE8});
        PASSTHRU_MSG flow = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0});
        return api_.StartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, id);
    }
    // A flow-control filter on identifiers of its own (each is taken once on a channel).
    J2534_STATUS OtherFilter(J2534_U32 channel, J2534_U32* id) {
        const uint8_t n = other_++;
        PASSTHRU_MSG mask = Msg(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
        PASSTHRU_MSG pattern = Msg(ISO15765, {0x00, 0x00, 0x02, n});
        PASSTHRU_MSG flow = Msg(ISO15765, {0x00, 0x00, 0x03, n});
        return api_.StartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, id);
    }
    // TesterPresent to the engine ECU every 50 ms: its answers come back through the filter.
    J2534_STATUS TesterPresent(J2534_U32 channel, J2534_U32* id) {
        PASSTHRU_MSG msg = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00});
        return api_.StartPeriodicMsg(channel, &msg, id, 50);
    }
    // How many TesterPresent answers the channel receives within about 400 ms, after what
    // came before is thrown away.
    int EcuAnswers(J2534_U32 channel) {
        EXPECT_EQ(api_.Ioctl(channel, CLEAR_RX_BUFFER, nullptr, nullptr), STATUS_NOERROR);
        PASSTHRU_MSG msgs[40]; // with the TxDones of the channel's own periodic message
        J2534_U32 count = 40;
        const J2534_STATUS status = api_.ReadMsgs(channel, msgs, &count, 400);
        EXPECT_TRUE(status == ERR_TIMEOUT || status == ERR_BUFFER_EMPTY) << status;
        int answers = 0;
        for (J2534_U32 i = 0; i < count; ++i) {
            answers += msgs[i].DataSize == 6 && msgs[i].Data[4] == 0x7E ? 1 : 0;
        }
        return answers;
    }

    void DisconnectOneOfTwo(J2534_U32 gone, J2534_U32 kept, bool nameItFirst);

    J2534_U32 second_ = 0;
    uint8_t other_ = 0;
};

// Both channels with a filter and a periodic message (IDs 0 on channel 1, 1 on channel 2),
// then a disconnect of `gone`: its command names no channel, the VCI closes the channel the
// last command named, and the library frees only gone's slot and IDs.
void TwoChannels::DisconnectOneOfTwo(J2534_U32 gone, J2534_U32 kept, bool nameItFirst) {
    J2534_U32 id = 99;
    ASSERT_EQ(EcuFilter(channel_, &id), STATUS_NOERROR);
    ASSERT_EQ(id, 0u);
    ASSERT_EQ(EcuFilter(second_, &id), STATUS_NOERROR);
    ASSERT_EQ(id, 1u);
    ASSERT_EQ(TesterPresent(channel_, &id), STATUS_NOERROR);
    ASSERT_EQ(id, 0u);
    ASSERT_EQ(TesterPresent(second_, &id), STATUS_NOERROR); // channel 2 is named last
    ASSERT_EQ(id, 1u);
    ASSERT_GT(EcuAnswers(kept), 2);
    const J2534_U32 goneId = gone == channel_ ? 0u : 1u;

    PASSTHRU_MSG request = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x01, 0x0C});
    J2534_U32 one = 1;
    if (nameItFirst) {
        // As an application with several channels does: a call on it right before.
        ASSERT_EQ(api_.WriteMsgs(gone, &request, &one, 0), STATUS_NOERROR);
    }
    vci_->clear_commands();
    ASSERT_EQ(api_.Disconnect(gone), STATUS_NOERROR);
    const std::vector<sim::Bytes> sent = CommandsOf(kFnDisconnect);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0],
              (sim::Bytes{0x0C, 0x00, 0x03, 0x10, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00}))
        << "channel field 0";

    // The other channel is still open on the VCI, its filter lets the answers in and its
    // periodic message still goes out.
    EXPECT_GT(EcuAnswers(kept), 2);
    EXPECT_EQ(api_.WriteMsgs(kept, &request, &one, 0), STATUS_NOERROR);

    // New IDs are the disconnected channel's, never one still live on the other channel: a
    // second new filter that took the other's ID would replace its filter on the VCI.
    ASSERT_EQ(OtherFilter(kept, &id), STATUS_NOERROR);
    EXPECT_EQ(id, goneId);
    ASSERT_EQ(OtherFilter(kept, &id), STATUS_NOERROR);
    EXPECT_EQ(id, 2u);
    ASSERT_EQ(TesterPresent(kept, &id), STATUS_NOERROR);
    EXPECT_EQ(id, goneId);
    EXPECT_GT(EcuAnswers(kept), 2) << "the first filter still works";

    // The disconnected slot is no channel any more.
    EXPECT_EQ(api_.WriteMsgs(gone, &request, &one, 0), ERR_INVALID_CHANNEL_ID);
}

TEST_F(TwoChannels, ADisconnectOfTheChannelNamedLastClosesItAndFreesOnlyItsIds) {
    DisconnectOneOfTwo(second_, channel_, false);
}

TEST_F(TwoChannels, ADisconnectOfTheOtherChannelNamedRightBeforeClosesItAndFreesOnlyItsIds) {
    DisconnectOneOfTwo(channel_, second_, true);
}

TEST_F(TwoChannels, ClearsAndStopsTouchOnlyTheirOwnChannel) {
    J2534_U32 id = 99;
    ASSERT_EQ(EcuFilter(second_, &id), STATUS_NOERROR);     // 0
    ASSERT_EQ(TesterPresent(second_, &id), STATUS_NOERROR); // 0
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(OtherFilter(channel_, &id), STATUS_NOERROR);   // 1, 2
        ASSERT_EQ(TesterPresent(channel_, &id), STATUS_NOERROR); // 1, 2
    }
    // A stop that names the wrong channel frees nothing: the VCI refuses it and the filter
    // stays live on its own channel.
    EXPECT_EQ(api_.StopMsgFilter(channel_, 0), ERR_INVALID_FILTER_ID);
    EXPECT_EQ(api_.StopPeriodicMsg(channel_, 0), ERR_INVALID_MSG_ID);

    // The VCI applies an ioctl to the channel the last command named: name channel 1 first
    // (with a segmented write the VCI refuses, as no flow-control filter covers 0x123).
    PASSTHRU_MSG msg = Msg(ISO15765, {0x00, 0x00, 0x01, 0x23, 1, 2, 3, 4, 5, 6, 7, 8});
    J2534_U32 one = 1;
    ASSERT_EQ(api_.WriteMsgs(channel_, &msg, &one, 0), ERR_NO_FLOW_CONTROL);
    ASSERT_EQ(api_.Ioctl(channel_, CLEAR_MSG_FILTERS, nullptr, nullptr), STATUS_NOERROR);
    ASSERT_EQ(api_.Ioctl(channel_, CLEAR_PERIODIC_MSGS, nullptr, nullptr), STATUS_NOERROR);
    ASSERT_EQ(OtherFilter(channel_, &id), STATUS_NOERROR);
    EXPECT_EQ(id, 1u);
    ASSERT_EQ(OtherFilter(channel_, &id), STATUS_NOERROR);
    EXPECT_EQ(id, 2u);
    ASSERT_EQ(OtherFilter(channel_, &id), STATUS_NOERROR);
    EXPECT_EQ(id, 3u) << "ID 0 is still the other channel's";
    ASSERT_EQ(TesterPresent(channel_, &id), STATUS_NOERROR);
    EXPECT_EQ(id, 1u);
    EXPECT_GT(EcuAnswers(second_), 2) << "the other channel's filter and periodic message";
}

} // namespace
} // namespace apitest
