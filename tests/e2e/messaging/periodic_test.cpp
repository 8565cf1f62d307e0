// PassThruStartPeriodicMsg and PassThruStopPeriodicMsg against the simulated VCI.
#include "tests/e2e/messaging/messaging_fixture.h"

namespace apitest {
namespace {

class Periodic : public Messaging {
protected:
    PASSTHRU_MSG msg_ = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x02, 0x3E, 0x80, 0x00});
};

TEST_F(Periodic, TheCommandCarriesIntervalAndMessageUnchanged) {
    struct Row {
        const char* what;
        PASSTHRU_MSG* msg;
        J2534_U32 interval;
        size_t length;
        J2534_STATUS expected; // the simulated VCI's judgement of the interval or message
        J2534_U32 id;          // a start the VCI refuses gives its ID back
    };
    const Row rows[] = {
        {"8-byte message", &msg_, 100, 52, STATUS_NOERROR, 0},
        {"no message", nullptr, 100, 20, ERR_NULL_PARAMETER, 1},
        {"interval 0", &msg_, 0, 52, ERR_INVALID_TIME_INTERVAL, 1},
        {"interval 100000", &msg_, 100000, 52, ERR_INVALID_TIME_INTERVAL, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        vci_->clear_commands();
        J2534_U32 id = 99;
        EXPECT_EQ(api_.StartPeriodicMsg(channel_, row.msg, &id, row.interval), row.expected);
        EXPECT_EQ(id, row.id);
        const std::vector<sim::Bytes> sent = CommandsOf(kFnStartPeriodic);
        ASSERT_EQ(sent.size(), 1u);
        const sim::Bytes& c = sent[0];
        ASSERT_EQ(c.size(), row.length);
        EXPECT_EQ(U16At(c, 0), row.length);
        EXPECT_EQ(U16At(c, 6), tavlink::CommandChecksum(c.data(), c.size()));
        EXPECT_EQ(U32At(c, 8), channel_);
        EXPECT_EQ(U32At(c, 12), id);
        EXPECT_EQ(U32At(c, 16), row.interval);
        if (row.msg != nullptr) {
            EXPECT_EQ(U32At(c, 20), Key(channel_, ISO15765));
            EXPECT_EQ(U32At(c, 36), 8u);
            EXPECT_TRUE(std::equal(msg_.Data, msg_.Data + 8, c.begin() + 44));
        }
    }
}

TEST_F(Periodic, SixtyIdsServeAllChannels) {
    // The simulated VCI sends ten per channel: six channels take all sixty IDs.
    const std::vector<J2534_U32> channels = Channels(6);
    ASSERT_FALSE(HasFailure());
    J2534_U32 id = 99;
    for (J2534_U32 expected = 0; expected < 60; ++expected) {
        ASSERT_EQ(api_.StartPeriodicMsg(channels[expected % 6], &msg_, &id, 1000), STATUS_NOERROR);
        ASSERT_EQ(id, expected) << "one pool for the device";
    }
    vci_->clear_commands();
    EXPECT_EQ(api_.StartPeriodicMsg(channel_, &msg_, &id, 1000), ERR_FAILED);
    EXPECT_EQ(id, 0xFFFFFFFFu);
    EXPECT_EQ(LastErrorText(), "Error Not Define[7]");
    EXPECT_TRUE(CommandsOf(kFnStartPeriodic).empty());

    // 42 is channel 1's (42 % 6 == 0): the stop frees it for the next start.
    EXPECT_EQ(api_.StopPeriodicMsg(channel_, 42), STATUS_NOERROR);
    EXPECT_EQ(LastErrorText(), "Error Not Define[0]");
    EXPECT_EQ(CommandsOf(kFnStopPeriodic),
              (std::vector<sim::Bytes>{{0x10, 0x00, 0x07, 0x10, 0x00, 0x00, 0x52, 0x00, 0x01, 0x00,
                                        0x00, 0x00, 0x2A, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(api_.StartPeriodicMsg(channel_, &msg_, &id, 1000), STATUS_NOERROR);
    EXPECT_EQ(id, 42u);
}

// A start that got no answer may be sending on the VCI: its ID stays reserved until a stop
// names it. One the VCI refused sends nothing, and its ID is free at once.
TEST_F(Periodic, AStartWithoutAnswerKeepsItsIdAndARefusedOneFreesIt) {
    vci_->script().no_answer(kFnStartPeriodic);
    J2534_U32 id = 99;
    EXPECT_EQ(api_.StartPeriodicMsg(channel_, &msg_, &id, 1000), ERR_TIMEOUT);
    EXPECT_EQ(LastErrorText(), "Read Data From Vci Error");
    EXPECT_EQ(id, 0u);
    vci_->script().no_answer(kFnStartPeriodic, false);
    ASSERT_EQ(api_.StartPeriodicMsg(channel_, &msg_, &id, 1000), STATUS_NOERROR);
    EXPECT_EQ(id, 1u) << "the unanswered start keeps ID 0";

    vci_->script().status(kFnStartPeriodic, ERR_EXCEEDED_LIMIT);
    EXPECT_EQ(api_.StartPeriodicMsg(channel_, &msg_, &id, 1000), ERR_EXCEEDED_LIMIT);
    EXPECT_EQ(id, 2u);
    vci_->script().clear_status(kFnStartPeriodic);
    ASSERT_EQ(api_.StartPeriodicMsg(channel_, &msg_, &id, 1000), STATUS_NOERROR);
    EXPECT_EQ(id, 2u) << "the refused start freed its ID";

    EXPECT_EQ(api_.StopPeriodicMsg(channel_, 0), STATUS_NOERROR);
    ASSERT_EQ(api_.StartPeriodicMsg(channel_, &msg_, &id, 1000), STATUS_NOERROR);
    EXPECT_EQ(id, 0u) << "the stop freed the unanswered start's ID";
}

TEST_F(Periodic, AStopWithoutAnswerKeepsTheId) {
    J2534_U32 id = 99;
    ASSERT_EQ(api_.StartPeriodicMsg(channel_, &msg_, &id, 1000), STATUS_NOERROR);
    vci_->script().no_answer(kFnStopPeriodic);
    EXPECT_EQ(api_.StopPeriodicMsg(channel_, id), ERR_TIMEOUT);
    EXPECT_EQ(LastErrorText(), "Read Data From Vci Error");
    vci_->script().no_answer(kFnStopPeriodic, false);
    J2534_U32 next = 99;
    ASSERT_EQ(api_.StartPeriodicMsg(channel_, &msg_, &next, 1000), STATUS_NOERROR);
    EXPECT_EQ(next, 1u);
}

TEST_F(Periodic, RequestsTheRecordsCannotHoldAreRefusedWithoutReservingAnId) {
    PASSTHRU_MSG big = msg_;
    big.DataSize = 4129;
    J2534_U32 id = 99;
    EXPECT_EQ(api_.StartPeriodicMsg(channel_, &big, &id, 100), ERR_INVALID_MSG);
    EXPECT_EQ(api_.StartPeriodicMsg(channel_, &msg_, nullptr, 100), ERR_NULL_PARAMETER);
    EXPECT_EQ(api_.StartPeriodicMsg(11, &msg_, &id, 100), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(api_.StopPeriodicMsg(0, 1), ERR_INVALID_CHANNEL_ID);
    EXPECT_TRUE(vci_->commands().empty());
    ASSERT_EQ(api_.StartPeriodicMsg(channel_, &msg_, &id, 100), STATUS_NOERROR);
    EXPECT_EQ(id, 0u);
}

} // namespace
} // namespace apitest
