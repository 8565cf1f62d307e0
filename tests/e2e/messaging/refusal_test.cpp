// What the VCI refuses is the call's result, and nothing stays reserved for it; calls on a
// channel that is not connected are refused before anything is sent.
#include "tests/e2e/messaging/messaging_fixture.h"

#include <functional>

namespace apitest {
namespace {

class Refusals : public Messaging {
protected:
    J2534_STATUS StartFilter(J2534_U32* id) {
        PASSTHRU_MSG mask = Msg(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
        PASSTHRU_MSG pattern = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE8});
        PASSTHRU_MSG flow = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0});
        return api_.StartMsgFilter(channel_, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, id);
    }
    J2534_STATUS StartPeriodic(J2534_U32* id) {
        PASSTHRU_MSG msg = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x80});
        return api_.StartPeriodicMsg(channel_, &msg, id, 1000);
    }
};

TEST_F(Refusals, TheVciStatusIsTheResultAndNothingStaysReserved) {
    struct Row {
        const char* what;
        uint16_t code;
        uint32_t vciStatus;
        std::function<J2534_STATUS()> call;
        std::function<void()> nothingReserved; // run once the VCI answers 0 again
    };
    J2534_U32 channelId = 99;
    J2534_U32 id = 99;
    J2534_U32 periodicToStop = 99;
    SCONFIG config{LOOPBACK, 1};
    SCONFIG_LIST configList{1, &config};
    const Row rows[] = {
        {"connect", kFnConnect, ERR_INVALID_BAUDRATE,
         [&] { return api_.Connect(deviceId_, ISO15765, 0, 500000, &channelId); },
         [&] {
             EXPECT_EQ(channelId, 0u);
             ASSERT_EQ(api_.Connect(deviceId_, ISO15765, 0, 500000, &channelId), STATUS_NOERROR);
             EXPECT_EQ(channelId, 2u) << "the refused connect's slot is free";
             ASSERT_EQ(api_.Disconnect(channelId), STATUS_NOERROR);
         }},
        {"filter start", kFnStartFilter, ERR_NOT_UNIQUE, [&] { return StartFilter(&id); },
         [&] {
             ASSERT_EQ(StartFilter(&id), STATUS_NOERROR);
             EXPECT_EQ(id, 0u);
             ASSERT_EQ(api_.StopMsgFilter(channel_, id), STATUS_NOERROR);
         }},
        {"periodic start", kFnStartPeriodic, ERR_EXCEEDED_LIMIT, [&] { return StartPeriodic(&id); },
         [&] {
             ASSERT_EQ(StartPeriodic(&id), STATUS_NOERROR);
             EXPECT_EQ(id, 0u);
             ASSERT_EQ(api_.StopPeriodicMsg(channel_, id), STATUS_NOERROR);
         }},
        {"periodic stop", kFnStopPeriodic, ERR_INVALID_MSG_ID,
         [&] {
             EXPECT_EQ(StartPeriodic(&periodicToStop), STATUS_NOERROR);
             return api_.StopPeriodicMsg(channel_, periodicToStop);
         },
         [&] {
             ASSERT_EQ(StartPeriodic(&id), STATUS_NOERROR);
             EXPECT_EQ(id, periodicToStop) << "the VCI answered the stop: the ID is free";
             ASSERT_EQ(api_.StopPeriodicMsg(channel_, id), STATUS_NOERROR);
         }},
        {"programming voltage", kFnProgrammingVoltage, ERR_PIN_INVALID,
         [&] { return api_.SetProgrammingVoltage(deviceId_, 9, 18000); }, [] {}},
        {"SET_CONFIG", kFnIoctl, ERR_NOT_SUPPORTED,
         [&] { return api_.Ioctl(channel_, SET_CONFIG, &configList, nullptr); }, [] {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        vci_->script().status(row.code, row.vciStatus);
        EXPECT_EQ(row.call(), static_cast<J2534_STATUS>(row.vciStatus));
        vci_->script().clear_status(row.code);
        row.nothingReserved();
    }
}

TEST_F(Refusals, AVciValueThatIsNoJ2534CodeIsFailedAndTheLastErrorTellsIt) {
    struct Row {
        uint16_t code;
        std::function<J2534_STATUS()> call;
    };
    J2534_U32 channelId = 99;
    J2534_U32 mv = 0;
    const Row rows[] = {
        {kFnConnect, [&] { return api_.Connect(deviceId_, CAN, 0, 500000, &channelId); }},
        {kFnProgrammingVoltage, [&] { return api_.SetProgrammingVoltage(deviceId_, 15, 5000); }},
        {kFnIoctl, [&] { return api_.Ioctl(channel_, READ_VBATT, nullptr, &mv); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        vci_->script().status(row.code, 0x1B);
        EXPECT_EQ(row.call(), ERR_FAILED);
        EXPECT_EQ(LastErrorText(), "Error Not Define[27]");
        vci_->script().clear_status(row.code);
    }
    EXPECT_EQ(channelId, 0u);
}

TEST_F(Refusals, CallsOnASlotThatIsNotConnectedSendNothing) {
    PASSTHRU_MSG msg = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00});
    J2534_U32 count = 1;
    J2534_U32 id = 99;
    SCONFIG config{LOOPBACK, 1};
    SCONFIG_LIST configList{1, &config};
    struct Row {
        const char* what;
        std::function<J2534_STATUS(J2534_U32)> call;
    };
    const Row rows[] = {
        {"ReadMsgs", [&](J2534_U32 c) { return api_.ReadMsgs(c, &msg, &count, 100); }},
        {"WriteMsgs", [&](J2534_U32 c) { return api_.WriteMsgs(c, &msg, &count, 0); }},
        {"Disconnect", [&](J2534_U32 c) { return api_.Disconnect(c); }},
        {"StartMsgFilter",
         [&](J2534_U32 c) {
             return api_.StartMsgFilter(c, PASS_FILTER, &msg, &msg, nullptr, &id);
         }},
        {"StopMsgFilter", [&](J2534_U32 c) { return api_.StopMsgFilter(c, 0); }},
        {"StartPeriodicMsg", [&](J2534_U32 c) { return api_.StartPeriodicMsg(c, &msg, &id, 100); }},
        {"StopPeriodicMsg", [&](J2534_U32 c) { return api_.StopPeriodicMsg(c, 0); }},
        {"SET_CONFIG",
         [&](J2534_U32 c) { return api_.Ioctl(c, SET_CONFIG, &configList, nullptr); }},
        {"CLEAR_RX_BUFFER",
         [&](J2534_U32 c) { return api_.Ioctl(c, CLEAR_RX_BUFFER, nullptr, nullptr); }},
        {"FAST_INIT", [&](J2534_U32 c) { return api_.Ioctl(c, FAST_INIT, &msg, nullptr); }},
    };
    // Slot 2 was never connected; slot 3 was, and is disconnected; entry 0 never is one.
    J2534_U32 third = 0;
    ASSERT_EQ(api_.Connect(deviceId_, CAN, 0, 500000, &third), STATUS_NOERROR);
    ASSERT_EQ(api_.Connect(deviceId_, CAN, 0, 500000, &third), STATUS_NOERROR);
    ASSERT_EQ(api_.Disconnect(2), STATUS_NOERROR);
    ASSERT_EQ(third, 3u);
    ASSERT_EQ(api_.Disconnect(third), STATUS_NOERROR);
    vci_->clear_commands();
    for (const J2534_U32 channel : {2u, 3u, 0u}) {
        for (const Row& row : rows) {
            count = 1;
            EXPECT_EQ(row.call(channel), ERR_INVALID_CHANNEL_ID) << row.what << " on " << channel;
        }
    }
    os::sleep_ms(100);
    EXPECT_TRUE(vci_->commands().empty());
    EXPECT_EQ(LastErrorText(), "Error Not Define[2]");
}

} // namespace
} // namespace apitest
