// Channel connect and disconnect through the exported functions, against the simulator.
#include "core/core_commands.h"
#include "os/clock.h"
#include "os/thread.h"
#include "tests/e2e/api/api_fixture.h"

namespace apitest {
namespace {

class Channels : public OpenedApiTest {
protected:
    J2534_STATUS Connect(J2534_U32 protocol, J2534_U32* channelId) {
        return api_.Connect(deviceId_, protocol, 0, 500000, channelId);
    }
};

TEST_F(Channels, TheConnectCommandIsThatOfTheWorkedExample) {
    J2534_U32 channelId = 0;
    ASSERT_EQ(api_.Connect(deviceId_, ISO15765, 0, 500000, &channelId), STATUS_NOERROR);
    EXPECT_EQ(channelId, 1u);
    const std::vector<sim::Bytes> sent = vci_->commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (sim::Bytes{0x14, 0x00, 0x02, 0x10, 0x00, 0x00, 0xF5, 0x00, 0x06, 0x00,
                                   0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x20, 0xA1, 0x07, 0x00}));
}

TEST_F(Channels, SlotsAreHandedOutLowestFreeFirst) {
    J2534_U32 first = 0;
    J2534_U32 second = 0;
    J2534_U32 third = 0;
    ASSERT_EQ(Connect(ISO15765, &first), STATUS_NOERROR);
    ASSERT_EQ(Connect(ISO15765, &second), STATUS_NOERROR);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);

    vci_->clear_commands();
    ASSERT_EQ(api_.Disconnect(first), STATUS_NOERROR);
    const std::vector<sim::Bytes> sent = vci_->commands();
    ASSERT_EQ(sent.size(), 1u);
    // The channel field is 0: the worked example's command, whatever channel goes.
    EXPECT_EQ(sent[0],
              (sim::Bytes{0x0C, 0x00, 0x03, 0x10, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00}));

    ASSERT_EQ(Connect(CAN, &third), STATUS_NOERROR);
    EXPECT_EQ(third, 1u);
    // The new channel's key carries its slot: 0x01000005.
    const std::vector<sim::Bytes> connects = CommandsOf(kFnConnect);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(sim::Bytes(connects[0].begin() + 8, connects[0].begin() + 12),
              (sim::Bytes{0x05, 0x00, 0x00, 0x01}));
}

TEST_F(Channels, AnEleventhChannelIsRefusedWithoutTraffic) {
    for (J2534_U32 expected = 1; expected <= 10; ++expected) {
        J2534_U32 channelId = 0;
        ASSERT_EQ(Connect(ISO15765, &channelId), STATUS_NOERROR);
        ASSERT_EQ(channelId, expected);
    }
    vci_->clear_commands();
    J2534_U32 channelId = 99;
    EXPECT_EQ(Connect(ISO15765, &channelId), ERR_EXCEEDED_LIMIT);
    EXPECT_EQ(channelId, 0u);
    EXPECT_TRUE(vci_->commands().empty());
    // Freeing one makes room again.
    ASSERT_EQ(api_.Disconnect(7), STATUS_NOERROR);
    EXPECT_EQ(Connect(CAN, &channelId), STATUS_NOERROR);
    EXPECT_EQ(channelId, 7u);
}

TEST_F(Channels, BadArgumentsAreRefusedBeforeAnyTraffic) {
    struct Row {
        const char* what;
        J2534_STATUS status;
        J2534_STATUS expected;
    };
    const Row rows[] = {
        {"connect without a ChannelID record", Connect(ISO15765, nullptr), ERR_NULL_PARAMETER},
        {"disconnect 11", api_.Disconnect(11), ERR_INVALID_CHANNEL_ID},
        {"disconnect 0xFFFFFFFF", api_.Disconnect(0xFFFFFFFF), ERR_INVALID_CHANNEL_ID},
        {"disconnect 0x01000000", api_.Disconnect(0x01000000), ERR_INVALID_CHANNEL_ID},
        // Entry 0 of the table is never a channel; slot 3 was never connected.
        {"disconnect 0", api_.Disconnect(0), ERR_INVALID_CHANNEL_ID},
        {"disconnect 3", api_.Disconnect(3), ERR_INVALID_CHANNEL_ID},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.status, row.expected) << row.what;
    }
    EXPECT_TRUE(vci_->commands().empty());
    // The link is fine afterwards.
    J2534_U32 channelId = 0;
    EXPECT_EQ(Connect(ISO15765, &channelId), STATUS_NOERROR);
    EXPECT_EQ(channelId, 1u);
}

TEST_F(Channels, ADisconnectThatGetsNoAnswerKeepsTheSlot) {
    J2534_U32 channelId = 0;
    ASSERT_EQ(Connect(ISO15765, &channelId), STATUS_NOERROR);
    vci_->script().no_answer(kFnDisconnect);
    const uint32_t start = os::tick_ms();
    EXPECT_EQ(api_.Disconnect(channelId), ERR_FAILED);
    const uint32_t took = os::tick_ms() - start;
    EXPECT_GE(took, 900u);
    EXPECT_LT(took, 4000u);
    EXPECT_EQ(LastErrorText(), "Read Data From Vci Error");
    J2534_U32 next = 0;
    ASSERT_EQ(Connect(ISO15765, &next), STATUS_NOERROR);
    EXPECT_EQ(next, 2u);
}

// A connect whose answer never comes; slow (12 s), so the only one of its kind.
TEST_F(Channels, AConnectWithoutAnswerFailsAfterTwelveSecondsAndFreesItsSlot) {
    vci_->script().no_answer(kFnConnect);
    J2534_U32 channelId = 0;
    const uint32_t start = os::tick_ms();
    EXPECT_EQ(Connect(ISO15765, &channelId), ERR_FAILED);
    const uint32_t took = os::tick_ms() - start;
    EXPECT_GE(took, 12000u);
    EXPECT_LE(took, 15000u);
    EXPECT_EQ(LastErrorText(), "Read Data From Vci Error");

    vci_->script().no_answer(kFnConnect, false);
    EXPECT_EQ(Connect(ISO15765, &channelId), STATUS_NOERROR);
    EXPECT_EQ(channelId, 1u);
}

} // namespace
} // namespace apitest
