// What the device refuses, as the library returns it: each message of a batch is checked as
// it arrives, a refused one is not sent, and the batch answers with the first refusal.
#include "tests/e2e/vehicle/vehicle_fixture.h"

namespace apitest {
namespace {

TEST_F(VehicleTest, TheDeviceRefusesWhatADeviceRefuses) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const J2534_U32 iso = Connect(ISO15765);
    const J2534_U32 can = Connect(CAN);
    struct Row {
        const char* what;
        J2534_U32 channel;
        PASSTHRU_MSG msg;
        J2534_STATUS expected;
    };
    PASSTHRU_MSG short_can = Message(CAN, 0x7E0, {});
    short_can.DataSize = 3;
    PASSTHRU_MSG short_iso = Message(ISO15765, 0x7E0, {});
    short_iso.DataSize = 3;
    const Row rows[] = {
        {"segmented ISO 15765 without a flow-control filter", iso,
         Message(ISO15765, 0x7E0, Bytes(8, 0x3E)), ERR_NO_FLOW_CONTROL},
        {"CAN shorter than its identifier", can, short_can, ERR_INVALID_MSG},
        {"ISO 15765 shorter than its identifier", iso, short_iso, ERR_INVALID_MSG},
        {"CAN longer than 8 data bytes", can, Message(CAN, 0x7E0, Bytes(9, 0x11)), ERR_INVALID_MSG},
        {"identifier above 0x7FF on an 11-bit channel", can, Message(CAN, 0x800, {0x01}),
         ERR_INVALID_MSG},
        {"8 data bytes", can, Message(CAN, 0x7E0, Bytes(8, 0x11)), STATUS_NOERROR},
        {"CAN_29BIT_ID on an 11-bit channel", can, Message(CAN, 0x18DA10F1, {0x01}, CAN_29BIT_ID),
         ERR_INVALID_MSG},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PASSTHRU_MSG m = row.msg;
        J2534_U32 one = 1;
        EXPECT_EQ(api_.WriteMsgs(row.channel, &m, &one, 1000), row.expected);
    }

    J2534_U32 channel = 0;
    EXPECT_EQ(api_.Connect(deviceId_, CAN, 0, 123456, &channel), ERR_INVALID_BAUDRATE);
    EXPECT_EQ(api_.Connect(deviceId_, ISO9141, 0, 500000, &channel), ERR_INVALID_BAUDRATE);
    PASSTHRU_MSG mask = Message(CAN, 0xFFFFFFFF, {});
    PASSTHRU_MSG pattern = Message(CAN, 0x7E8, {0x01});
    J2534_U32 filter = 0;
    EXPECT_EQ(api_.StartMsgFilter(can, PASS_FILTER, &mask, &pattern, nullptr, &filter),
              ERR_INVALID_MSG)
        << "mask and pattern of different lengths";
    pattern = Message(CAN, 0x7E8, {});
    PASSTHRU_MSG flow = Message(CAN, 0x7E0, {});
    EXPECT_EQ(api_.StartMsgFilter(can, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter),
              ERR_INVALID_FILTER_ID)
        << "flow control on CAN";
    EXPECT_EQ(api_.StopMsgFilter(can, 7), ERR_INVALID_FILTER_ID);
    EXPECT_EQ(api_.StopPeriodicMsg(can, 7), ERR_INVALID_MSG_ID);
}

TEST_F(VehicleTest, ABatchAnswersWithItsFirstRefusalAndSendsTheRest) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const J2534_U32 iso = Connect(ISO15765);
    ASSERT_NO_FATAL_FAILURE(FlowControl(iso, 0x7E8, 0x7E0));
    PASSTHRU_MSG batch[3] = {Message(ISO15765, 0x7E0, {0x3E, 0x00}),
                             Message(ISO15765, 0x7E1, Bytes(8, 0x3E)), // no flow control
                             Message(ISO15765, 0x7E0, {0x22, 0xF1, 0x95})};
    J2534_U32 count = 3;
    EXPECT_EQ(api_.WriteMsgs(iso, batch, &count, 1000), ERR_NO_FLOW_CONTROL);
    std::vector<Bytes> answers;
    for (const PASSTHRU_MSG& m : ReadFor(iso, 300)) {
        if ((m.RxStatus & (START_OF_MESSAGE | TX_MSG_TYPE)) == 0)
            answers.push_back(PayloadOf(m));
    }
    EXPECT_EQ(answers,
              (std::vector<Bytes>{{0x7E, 0x00}, {0x62, 0xF1, 0x95, 'S', 'W', '0', '1', '0', '0'}}));
}

} // namespace
} // namespace apitest
