// A VCI that goes away (switched off, unplugged) is noticed at once: waiting calls end with
// ERR_DEVICE_NOT_CONNECTED whatever their time-out, the messages received before stay
// readable, every other call fails at once, and a close and an open reconnect.
#include "tests/e2e/messaging/messaging_fixture.h"

#include <functional>
#include <thread>

namespace apitest {
namespace {

class LostVci : public Messaging {
protected:
    // Switches the simulator off after ms, from another thread; returns when that began.
    void SwitchOffAfter(uint32_t ms) {
        stopper_ = std::thread([this, ms] {
            os::sleep_ms(ms);
            stoppedAt_.store(os::tick_ms());
            vci_->stop();
        });
    }
    uint32_t SinceStop() const { return os::tick_ms() - stoppedAt_.load(); }
    void JoinStopper() {
        if (stopper_.joinable()) {
            stopper_.join();
        }
    }
    void TearDown() override {
        JoinStopper();
        Messaging::TearDown();
    }
    // Once the library has noticed: a read of a channel that has nothing queued says so.
    bool Noticed(J2534_U32 quietChannel, uint32_t withinMs) {
        const uint32_t start = os::tick_ms();
        PASSTHRU_MSG msg;
        for (;;) {
            J2534_U32 count = 1;
            if (api_.ReadMsgs(quietChannel, &msg, &count, 0) == ERR_DEVICE_NOT_CONNECTED) {
                return true;
            }
            if (os::tick_ms() - start > withinMs) {
                return false;
            }
            os::sleep_ms(10);
        }
    }
    // The simulator back on, the device closed and opened again: the link reconnects.
    void Reconnect() {
        std::string error;
        ASSERT_TRUE(vci_->start(&error)) << error;
        EXPECT_EQ(api_.Close(deviceId_), ERR_DEVICE_NOT_CONNECTED);
        ASSERT_EQ(api_.Open(nullptr, &deviceId_), STATUS_NOERROR);
        J2534_U32 channel = 0;
        ASSERT_EQ(api_.Connect(deviceId_, ISO15765, 0, 500000, &channel), STATUS_NOERROR);
        EXPECT_EQ(channel, 1u) << "the open freed every slot";
    }

    std::thread stopper_;
    std::atomic<uint32_t> stoppedAt_{0};
};

TEST_F(LostVci, AWaitingCallEndsWithinASecondWhateverItsTimeout) {
    PASSTHRU_MSG msg = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00});
    J2534_U32 count = 1;
    J2534_U32 channelId = 99;
    struct Row {
        const char* what;
        uint16_t heldBack; // the answer that does not come before the VCI is gone
        std::function<J2534_STATUS()> call;
    };
    const Row rows[] = {
        {"ReadMsgs with Timeout 0xFFFFFFFF", 0,
         [&] { return api_.ReadMsgs(channel_, &msg, &count, 0xFFFFFFFFu); }},
        {"connect", kFnConnect,
         [&] { return api_.Connect(deviceId_, CAN, 0, 500000, &channelId); }},
        {"write", kFnWrite, [&] { return api_.WriteMsgs(channel_, &msg, &count, 0); }},
        {"ioctl", kFnIoctl,
         [&] { return api_.Ioctl(channel_, CLEAR_TX_BUFFER, nullptr, nullptr); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.heldBack != 0) {
            vci_->script().no_answer(row.heldBack);
        }
        count = 1;
        SwitchOffAfter(400);
        EXPECT_EQ(row.call(), ERR_DEVICE_NOT_CONNECTED);
        EXPECT_LT(SinceStop(), 1000u);
        EXPECT_EQ(LastErrorText(), "Error Not Define[8]");
        JoinStopper();
        vci_->script().reset();
        ASSERT_NO_FATAL_FAILURE(Reconnect());
    }
    EXPECT_EQ(channelId, 0u) << "a connect the VCI never answered holds no slot";
}

TEST_F(LostVci, MessagesReceivedBeforeStayReadableThenTheLossIsTold) {
    J2534_U32 quiet = 0;
    ASSERT_EQ(api_.Connect(deviceId_, ISO15765, 0, 500000, &quiet), STATUS_NOERROR);
    for (uint8_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(vci_->send_rx(Key(channel_, ISO15765),
                                  VMsg(Key(channel_, ISO15765), {0x00, 0x00, 0x07, 0xE8, i})));
    }
    J2534_U32 filterId = 99;
    PASSTHRU_MSG mask = Msg(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
    PASSTHRU_MSG pattern = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE8});
    PASSTHRU_MSG flow = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0});
    ASSERT_EQ(api_.StartMsgFilter(channel_, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filterId),
              STATUS_NOERROR);
    LetRecordsArrive();
    vci_->stop();
    ASSERT_TRUE(Noticed(quiet, 1000));

    struct Step {
        J2534_U32 asked;
        J2534_STATUS expected;
        J2534_U32 got;
        uint8_t first;
    };
    const Step steps[] = {
        {2, STATUS_NOERROR, 2, 1}, {2, STATUS_NOERROR, 1, 3}, {2, ERR_DEVICE_NOT_CONNECTED, 0, 0}};
    for (const Step& s : steps) {
        PASSTHRU_MSG msgs[2] = {};
        J2534_U32 count = s.asked;
        const uint32_t start = os::tick_ms();
        EXPECT_EQ(api_.ReadMsgs(channel_, msgs, &count, 5000), s.expected);
        EXPECT_LT(os::tick_ms() - start, 1000u) << "nothing is waited for";
        ASSERT_EQ(count, s.got);
        if (count > 0) {
            EXPECT_EQ(msgs[0].Data[4], s.first);
        }
    }
    ASSERT_NO_FATAL_FAILURE(Reconnect());
    // The close could not free the filter's ID; the new session has it again.
    ASSERT_EQ(api_.StartMsgFilter(1, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filterId),
              STATUS_NOERROR);
    EXPECT_EQ(filterId, 0u);
}

TEST_F(LostVci, EveryOtherCallFailsAtOnceUntilTheDeviceIsOpenedAgain) {
    vci_->stop();
    ASSERT_TRUE(Noticed(channel_, 1000)) << "noticed without any command";
    PASSTHRU_MSG msg = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00});
    J2534_U32 count = 1;
    J2534_U32 id = 0;
    J2534_U32 mv = 0;
    struct Row {
        const char* what;
        std::function<J2534_STATUS()> call;
    };
    const Row rows[] = {
        {"write", [&] { return api_.WriteMsgs(channel_, &msg, &count, 0); }},
        {"start filter",
         [&] { return api_.StartMsgFilter(channel_, PASS_FILTER, &msg, &msg, nullptr, &id); }},
        {"stop filter", [&] { return api_.StopMsgFilter(channel_, 0); }},
        {"start periodic", [&] { return api_.StartPeriodicMsg(channel_, &msg, &id, 100); }},
        {"stop periodic", [&] { return api_.StopPeriodicMsg(channel_, 0); }},
        {"ioctl", [&] { return api_.Ioctl(channel_, READ_VBATT, nullptr, &mv); }},
        {"voltage", [&] { return api_.SetProgrammingVoltage(deviceId_, 15, VOLTAGE_OFF); }},
        {"connect", [&] { return api_.Connect(deviceId_, CAN, 0, 500000, &id); }},
        {"disconnect", [&] { return api_.Disconnect(channel_); }},
    };
    for (const Row& row : rows) {
        const uint32_t start = os::tick_ms();
        EXPECT_EQ(row.call(), ERR_DEVICE_NOT_CONNECTED) << row.what;
        EXPECT_LT(os::tick_ms() - start, 1000u) << row.what;
    }
    EXPECT_EQ(LastErrorText(), "Error Not Define[8]");
    ASSERT_NO_FATAL_FAILURE(Reconnect());
    ASSERT_NO_FATAL_FAILURE(AllowWritesTo(1, 0x7E0));
    EXPECT_EQ(api_.WriteMsgs(1, &msg, &count, 0), STATUS_NOERROR);
}

} // namespace
} // namespace apitest
