// PassThruStartMsgFilter and PassThruStopMsgFilter against the simulated VCI.
#include "tests/e2e/messaging/messaging_fixture.h"

namespace apitest {
namespace {

class Filters : public Messaging {
protected:
    // A flow-control filter on identifiers that no other filter of the test has: ISO 15765
    // takes no other kind, and each identifier once per channel.
    J2534_STATUS Start(J2534_U32 channel, J2534_U32* id) {
        const uint32_t n = next_++;
        PASSTHRU_MSG mask = Msg(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
        PASSTHRU_MSG pattern = Msg(ISO15765, {0x00, 0x00, 0x01, static_cast<uint8_t>(n)});
        PASSTHRU_MSG flow = Msg(ISO15765, {0x00, 0x00, 0x02, static_cast<uint8_t>(n)});
        return api_.StartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, id);
    }
    uint32_t next_ = 0;
};

TEST_F(Filters, TheCommandCarriesTheMessagesItsTypeTakes) {
    // A pass filter on a CAN channel (ISO 15765 takes flow-control filters only).
    J2534_U32 can = 0;
    ASSERT_EQ(api_.Connect(deviceId_, CAN, 0, 500000, &can), STATUS_NOERROR);
    struct Row {
        J2534_U32 channel, protocol, type;
        size_t length;
    };
    const Row rows[] = {{can, CAN, PASS_FILTER, 20 + 2 * 28},
                        {channel_, ISO15765, FLOW_CONTROL_FILTER, 104}};
    J2534_U32 expectedId = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        vci_->clear_commands();
        J2534_U32 id = 99;
        PASSTHRU_MSG mask = Msg(row.protocol, {0xFF, 0xFF, 0xFF, 0xFF});
        PASSTHRU_MSG pattern = Msg(row.protocol, {0x00, 0x00, 0x07, 0xE8});
        PASSTHRU_MSG flow = Msg(row.protocol, {0x00, 0x00, 0x07, 0xE0});
        ASSERT_EQ(api_.StartMsgFilter(row.channel, row.type, &mask, &pattern, &flow, &id),
                  STATUS_NOERROR);
        EXPECT_EQ(id, expectedId++);
        const std::vector<sim::Bytes> sent = CommandsOf(kFnStartFilter);
        ASSERT_EQ(sent.size(), 1u);
        const sim::Bytes& c = sent[0];
        ASSERT_EQ(c.size(), row.length);
        EXPECT_EQ(U16At(c, 0), row.length);
        EXPECT_EQ(U16At(c, 4), 0u);
        EXPECT_EQ(U16At(c, 6), tavlink::CommandChecksum(c.data(), c.size()));
        EXPECT_EQ(U32At(c, 8), row.channel);
        EXPECT_EQ(U32At(c, 12), row.type);
        EXPECT_EQ(U32At(c, 16), id);
        for (size_t at = 20; at < c.size(); at += 28) {
            EXPECT_EQ(U32At(c, at), Key(row.channel, row.protocol)) << at;
            EXPECT_EQ(U32At(c, at + 16), 4u) << at;
        }
        EXPECT_EQ(sim::Bytes(c.begin() + 20 + 24, c.begin() + 20 + 28),
                  (sim::Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(sim::Bytes(c.begin() + 48 + 24, c.begin() + 48 + 28),
                  (sim::Bytes{0x00, 0x00, 0x07, 0xE8}));
    }
}

TEST_F(Filters, ThirtyIdsServeAllChannelsLowestFreeFirst) {
    // The simulated VCI holds ten filters per channel: three channels take all thirty IDs.
    const std::vector<J2534_U32> channels = Channels(3);
    ASSERT_FALSE(HasFailure());
    J2534_U32 id = 99;
    for (J2534_U32 expected = 0; expected < 30; ++expected) {
        ASSERT_EQ(Start(channels[expected % 3], &id), STATUS_NOERROR);
        ASSERT_EQ(id, expected) << "one pool for the device";
    }
    vci_->clear_commands();
    id = 99;
    EXPECT_EQ(Start(channel_, &id), ERR_FAILED);
    EXPECT_EQ(LastErrorText(), "Error Not Define[7]");
    EXPECT_EQ(id, 99u);
    EXPECT_TRUE(CommandsOf(kFnStartFilter).empty());

    ASSERT_EQ(api_.StopMsgFilter(channels[17 % 3], 17), STATUS_NOERROR);
    ASSERT_EQ(Start(channels[17 % 3], &id), STATUS_NOERROR);
    EXPECT_EQ(id, 17u);
}

TEST_F(Filters, TheVciStatusIsTheResultOfStartAndStop) {
    J2534_U32 id = 99;
    struct Row {
        uint32_t vciStatus;
        J2534_STATUS expected;
        const char* lastError;
    };
    // A J2534 code is returned as it is; another value is ERR_FAILED and the last error.
    const Row rows[] = {{ERR_EXCEEDED_LIMIT, ERR_EXCEEDED_LIMIT, "Error Not Define[0]"},
                        {0x20, ERR_FAILED, "Error Not Define[32]"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.vciStatus);
        vci_->script().status(kFnStartFilter, row.vciStatus);
        EXPECT_EQ(Start(channel_, &id), row.expected);
        EXPECT_EQ(LastErrorText(), row.lastError);
    }
    // Neither refused start holds an ID.
    vci_->script().clear_status(kFnStartFilter);
    ASSERT_EQ(Start(channel_, &id), STATUS_NOERROR);
    EXPECT_EQ(id, 0u);

    vci_->script().status(kFnStopFilter, ERR_INVALID_FILTER_ID);
    EXPECT_EQ(api_.StopMsgFilter(channel_, id), ERR_INVALID_FILTER_ID);
    vci_->script().clear_status(kFnStopFilter);
    // The ID is free again, and a stop of an unknown filter is the VCI's to judge.
    J2534_U32 next = 99;
    EXPECT_EQ(Start(channel_, &next), STATUS_NOERROR);
    EXPECT_EQ(next, 0u);
    EXPECT_EQ(api_.StopMsgFilter(channel_, 25), ERR_INVALID_FILTER_ID);
    const std::vector<sim::Bytes> stops = CommandsOf(kFnStopFilter);
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[1], (sim::Bytes{0x10, 0x00, 0x09, 0x10, 0x00, 0x00, 0x43, 0x00, 0x01, 0x00,
                                    0x00, 0x00, 0x19, 0x00, 0x00, 0x00}));
}

// A start that got no answer may be live on the VCI: its ID stays reserved until a stop
// names it. One the VCI refused holds nothing there, and its ID is free at once.
TEST_F(Filters, AStartWithoutAnswerKeepsItsIdAndARefusedOneFreesIt) {
    vci_->script().no_answer(kFnStartFilter);
    J2534_U32 id = 99;
    const uint32_t start = os::tick_ms();
    EXPECT_EQ(Start(channel_, &id), ERR_TIMEOUT);
    const uint32_t took = os::tick_ms() - start;
    EXPECT_GE(took, 4900u);
    EXPECT_LT(took, 8000u);
    EXPECT_EQ(LastErrorText(), "Read Data From Vci Error");
    EXPECT_EQ(id, 0u);
    vci_->script().no_answer(kFnStartFilter, false);
    EXPECT_EQ(Start(channel_, &id), STATUS_NOERROR);
    EXPECT_EQ(id, 1u) << "the unanswered start keeps ID 0";

    vci_->script().status(kFnStartFilter, ERR_EXCEEDED_LIMIT);
    EXPECT_EQ(Start(channel_, &id), ERR_EXCEEDED_LIMIT);
    EXPECT_EQ(id, 2u);
    vci_->script().clear_status(kFnStartFilter);
    EXPECT_EQ(Start(channel_, &id), STATUS_NOERROR);
    EXPECT_EQ(id, 2u) << "the refused start freed its ID";

    EXPECT_EQ(api_.StopMsgFilter(channel_, 0), STATUS_NOERROR);
    EXPECT_EQ(Start(channel_, &id), STATUS_NOERROR);
    EXPECT_EQ(id, 0u) << "the stop freed the unanswered start's ID";
}

TEST_F(Filters, RequestsTheBufferCannotHoldAreRefusedWithoutReservingAnId) {
    PASSTHRU_MSG small = Msg(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
    PASSTHRU_MSG big = small;
    big.DataSize = 4129;
    PASSTHRU_MSG third = small;
    third.DataSize = 1500; // three of them need 4592 bytes
    J2534_U32 id = 99;
    struct Row {
        const char* what;
        J2534_U32 channel;
        J2534_U32 type;
        PASSTHRU_MSG* mask;
        PASSTHRU_MSG* pattern;
        PASSTHRU_MSG* flow;
        J2534_U32* id;
        J2534_STATUS expected;
    };
    const Row rows[] = {
        {"mask DataSize 4129", channel_, PASS_FILTER, &big, &small, nullptr, &id, ERR_INVALID_MSG},
        {"flow control DataSize 4129", channel_, FLOW_CONTROL_FILTER, &small, &small, &big, &id,
         ERR_INVALID_MSG},
        {"4592 bytes", channel_, FLOW_CONTROL_FILTER, &third, &third, &third, &id, ERR_INVALID_MSG},
        {"no FilterID record", channel_, PASS_FILTER, &small, &small, nullptr, nullptr,
         ERR_NULL_PARAMETER},
        {"channel 11", 11, PASS_FILTER, &small, &small, nullptr, &id, ERR_INVALID_CHANNEL_ID},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(
            api_.StartMsgFilter(row.channel, row.type, row.mask, row.pattern, row.flow, row.id),
            row.expected)
            << row.what;
    }
    EXPECT_TRUE(CommandsOf(kFnStartFilter).empty());
    // An oversized flow-control message is not sent with a pass filter, so it does no harm
    // (on a CAN channel: ISO 15765 takes no pass filter).
    J2534_U32 can = 0;
    ASSERT_EQ(api_.Connect(deviceId_, CAN, 0, 500000, &can), STATUS_NOERROR);
    PASSTHRU_MSG canMask = Msg(CAN, {0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(api_.StartMsgFilter(can, PASS_FILTER, &canMask, &canMask, &big, &id), STATUS_NOERROR);
    EXPECT_EQ(id, 0u);
}

} // namespace
} // namespace apitest
