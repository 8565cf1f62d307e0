// The J2534 rules the simulated device keeps, as an application meets them through the
// library: filters, messages, connects, configuration, programming voltage and ioctls.
#include "tests/e2e/vehicle/vehicle_fixture.h"

#include <functional>

namespace apitest {
namespace {

struct Row {
    const char* what;
    std::function<J2534_STATUS()> call;
    J2534_STATUS expected;
};

void RunRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.call(), row.expected);
    }
}

// The rows run in order on one ISO 15765 channel whose first flow-control filter is
// 7E8 -> 7E0; a filter a row starts stays.
TEST_F(VehicleTest, FilterStartsKeepTheJ2534Rules) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const J2534_U32 iso = Connect(ISO15765);
    const J2534_U32 can = Connect(CAN);
    ASSERT_NO_FATAL_FAILURE(FlowControl(iso, 0x7E8, 0x7E0));
    J2534_U32 id = 0;
    auto start = [&](J2534_U32 channel, J2534_U32 type, PASSTHRU_MSG mask, PASSTHRU_MSG pattern,
                     PASSTHRU_MSG flow) {
        return [this, channel, type, mask, pattern, flow, &id]() mutable {
            return api_.StartMsgFilter(channel, type, &mask, &pattern, &flow, &id);
        };
    };
    const PASSTHRU_MSG isoMask = Message(ISO15765, 0xFFFFFFFF, {});
    const PASSTHRU_MSG canMask = Message(CAN, 0xFFFFFFFF, {});
    auto iso_id = [](uint32_t canId, J2534_U32 flags = 0) {
        return Message(ISO15765, canId, {}, flags);
    };
    const std::vector<Row> rows = {
        {"PASS on ISO 15765", start(iso, PASS_FILTER, isoMask, iso_id(0x7E9), iso_id(0x7E1)),
         ERR_INVALID_FILTER_ID},
        {"BLOCK on ISO 15765", start(iso, BLOCK_FILTER, isoMask, iso_id(0x7E9), iso_id(0x7E1)),
         ERR_INVALID_FILTER_ID},
        {"FLOW_CONTROL on CAN",
         start(can, FLOW_CONTROL_FILTER, canMask, Message(CAN, 0x7E9, {}), Message(CAN, 0x7E1, {})),
         ERR_INVALID_FILTER_ID},
        {"mask and pattern of different DataSize",
         start(can, PASS_FILTER, canMask, Message(CAN, 0x7E9, {0x01}), Message(CAN, 0, {})),
         ERR_INVALID_MSG},
        {"flow-control message of another DataSize",
         start(iso, FLOW_CONTROL_FILTER, isoMask, iso_id(0x7E9), Message(ISO15765, 0x7E1, {0x01})),
         ERR_INVALID_MSG},
        {"longer than 12 bytes",
         start(can, PASS_FILTER, Message(CAN, 0xFFFFFFFF, Bytes(9, 0xFF)),
               Message(CAN, 0x7E9, Bytes(9, 0x00)), Message(CAN, 0, {})),
         ERR_INVALID_MSG},
        {"pattern with CAN_29BIT_ID, mask and flow control without",
         start(iso, FLOW_CONTROL_FILTER, isoMask, iso_id(0x7E9, CAN_29BIT_ID), iso_id(0x7E1)),
         ERR_INVALID_MSG},
        {"flow control with ISO15765_ADDR_TYPE, mask and pattern without",
         start(iso, FLOW_CONTROL_FILTER, Message(ISO15765, 0xFFFFFFFF, {0xFF}),
               Message(ISO15765, 0x7E9, {0xF1}), Message(ISO15765, 0x7E1, {0x01}, 0x80)),
         ERR_INVALID_MSG},
        {"flow control of the first filter again",
         start(iso, FLOW_CONTROL_FILTER, isoMask, iso_id(0x7E9), iso_id(0x7E0)), ERR_NOT_UNIQUE},
        {"pattern of the first filter again",
         start(iso, FLOW_CONTROL_FILTER, isoMask, iso_id(0x7E8), iso_id(0x7E1)), ERR_NOT_UNIQUE},
        {"pattern on the first filter's flow-control identifier",
         start(iso, FLOW_CONTROL_FILTER, isoMask, iso_id(0x7E0), iso_id(0x7E1)), ERR_NOT_UNIQUE},
        {"ISO15765_FRAME_PAD on the flow-control message only",
         start(iso, FLOW_CONTROL_FILTER, isoMask, iso_id(0x7E9), iso_id(0x7E1, ISO15765_FRAME_PAD)),
         STATUS_NOERROR},
        {"pattern on its own flow-control identifier (functional)",
         start(iso, FLOW_CONTROL_FILTER, isoMask, iso_id(0x7DF), iso_id(0x7DF)), STATUS_NOERROR},
        {"PASS on CAN",
         start(can, PASS_FILTER, canMask, Message(CAN, 0x7E9, {}), Message(CAN, 0, {})),
         STATUS_NOERROR},
    };
    RunRows(rows);
}

TEST_F(VehicleTest, MessagesConnectsConfigurationAndVoltageKeepTheJ2534Rules) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const J2534_U32 narrow = Connect(CAN);
    const J2534_U32 wide = Connect(CAN, CAN_29BIT_ID);
    const J2534_U32 both = Connect(CAN, CAN_ID_BOTH);
    J2534_U32 channel = 0;
    J2534_U32 periodicId = 0;
    auto write = [this](J2534_U32 ch, uint32_t canId, J2534_U32 txFlags) {
        return [this, ch, canId, txFlags] { return Send(ch, CAN, canId, {0x3E, 0x00}, txFlags); };
    };
    auto periodic = [&](J2534_U32 ch, uint32_t canId, J2534_U32 txFlags) {
        return [this, ch, canId, txFlags, &periodicId] {
            PASSTHRU_MSG m = Message(CAN, canId, {0x3E, 0x00}, txFlags);
            return api_.StartPeriodicMsg(ch, &m, &periodicId, 1000);
        };
    };
    auto connect = [this, &channel](J2534_U32 protocol, J2534_U32 flags, J2534_U32 baud) {
        return [=, this, &channel] {
            return api_.Connect(deviceId_, protocol, flags, baud, &channel);
        };
    };
    auto config = [this](J2534_U32 ioctl, J2534_U32 ch, J2534_U32 parameter, J2534_U32 value) {
        return [=, this] {
            SCONFIG c{parameter, value};
            SCONFIG_LIST list{1, &c};
            return api_.Ioctl(ch, ioctl, &list, nullptr);
        };
    };
    auto voltage = [this](J2534_U32 pin, J2534_U32 mv) {
        return [=, this] { return api_.SetProgrammingVoltage(deviceId_, pin, mv); };
    };
    const std::vector<Row> rows = {
        {"CAN_29BIT_ID on an 11-bit channel", write(narrow, 0x7E0, CAN_29BIT_ID), ERR_INVALID_MSG},
        {"no CAN_29BIT_ID on a 29-bit channel", write(wide, 0x18DA10F1, 0), ERR_INVALID_MSG},
        {"29-bit on a 29-bit channel", write(wide, 0x18DA10F1, CAN_29BIT_ID), STATUS_NOERROR},
        {"11-bit on a CAN_ID_BOTH channel", write(both, 0x7E0, 0), STATUS_NOERROR},
        {"29-bit on a CAN_ID_BOTH channel", write(both, 0x18DA10F1, CAN_29BIT_ID), STATUS_NOERROR},
        {"periodic CAN_29BIT_ID on an 11-bit channel", periodic(narrow, 0x7E0, CAN_29BIT_ID),
         ERR_INVALID_MSG},
        {"undefined TxFlags bit", write(narrow, 0x7E0, 0x00000001), ERR_INVALID_MSG},
        {"periodic with an undefined TxFlags bit", periodic(narrow, 0x7E0, 0x01000000),
         ERR_INVALID_MSG},
        {"J1850 VPW", connect(J1850VPW, 0, 10400), ERR_INVALID_PROTOCOL_ID},
        {"J1850 PWM", connect(J1850PWM, 0, 41600), ERR_INVALID_PROTOCOL_ID},
        {"SCI A engine", connect(SCI_A_ENGINE, 0, 7812), ERR_INVALID_PROTOCOL_ID},
        {"ISO15765_PS", connect(0x8005, 0, 500000), ERR_INVALID_PROTOCOL_ID},
        {"an undefined connect flag", connect(CAN, 0x00000001, 500000), ERR_INVALID_FLAGS},
        {"a second ISO 15765 channel", connect(ISO15765, 0, 500000), STATUS_NOERROR},
        {"another ISO 15765 channel", connect(ISO15765, 0, 500000), STATUS_NOERROR},
        {"DATA_RATE 123456", config(SET_CONFIG, narrow, DATA_RATE, 123456), ERR_INVALID_BAUDRATE},
        {"DATA_RATE 250000", config(SET_CONFIG, narrow, DATA_RATE, 250000), STATUS_NOERROR},
        {"SET_CONFIG of an unknown parameter", config(SET_CONFIG, narrow, 0x99, 1),
         ERR_NOT_SUPPORTED},
        {"GET_CONFIG of an unknown parameter", config(GET_CONFIG, narrow, 0x99, 0),
         ERR_NOT_SUPPORTED},
        {"voltage on pin 1", voltage(1, 18000), ERR_PIN_INVALID},
        {"4,999 mV", voltage(12, 4999), ERR_EXCEEDED_LIMIT},
        {"20,001 mV", voltage(12, 20001), ERR_EXCEEDED_LIMIT},
        {"20,000 mV on pin 12", voltage(12, 20000), STATUS_NOERROR},
        {"pin 12 off", voltage(12, VOLTAGE_OFF), STATUS_NOERROR},
        {"pin 15 to ground", voltage(15, SHORT_TO_GROUND), STATUS_NOERROR},
    };
    RunRows(rows);
}

// The ioctl command names no channel: the device judges the channel named last.
TEST_F(VehicleTest, InitialisationsAndLookupTablesAreRefusedOnChannelsOfOtherProtocols) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const J2534_U32 kline = Connect(ISO14230, 0, 10400);
    const J2534_U32 iso = Connect(ISO15765);
    unsigned char address = 0x33;
    unsigned char keys[8] = {};
    SBYTE_ARRAY in{1, &address};
    SBYTE_ARRAY out{sizeof keys, keys};
    PASSTHRU_MSG request = Message(ISO15765, 0x7E0, {});
    PASSTHRU_MSG response{};
    auto ioctl = [this](J2534_U32 ch, J2534_U32 id, void* input, void* output) {
        return [=, this] { return api_.Ioctl(ch, id, input, output); };
    };
    // A call that names the channel makes it the one named last.
    auto named = [this, &out, &keys](J2534_U32 ch, std::function<J2534_STATUS()> call) {
        return [this, ch, call, &out, &keys] {
            api_.StopMsgFilter(ch, 29);
            out.NumOfBytes = sizeof keys; // the output's room, which each answer sets
            return call();
        };
    };
    PASSTHRU_MSG kwpRequest = Message(ISO14230, 0, {});
    kwpRequest.DataSize = 4;
    kwpRequest.Data[0] = 0xC1;
    kwpRequest.Data[1] = 0x33;
    kwpRequest.Data[2] = 0xF1;
    kwpRequest.Data[3] = 0x81;
    const std::vector<Row> rows = {
        {"FIVE_BAUD_INIT on ISO 15765", named(iso, ioctl(iso, FIVE_BAUD_INIT, &in, &out)),
         ERR_INVALID_IOCTL_ID},
        {"FAST_INIT on ISO 15765", named(iso, ioctl(iso, FAST_INIT, &request, &response)),
         ERR_INVALID_IOCTL_ID},
        {"CLEAR_FUNCT_MSG_LOOKUP_TABLE on ISO 15765",
         named(iso, ioctl(iso, CLEAR_FUNCT_MSG_LOOKUP_TABLE, nullptr, nullptr)),
         ERR_INVALID_IOCTL_ID},
        {"ADD_TO_FUNCT_MSG_LOOKUP_TABLE on ISO 15765",
         named(iso, ioctl(iso, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &in, nullptr)), ERR_INVALID_IOCTL_ID},
        {"DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE on ISO 15765",
         named(iso, ioctl(iso, DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, &in, nullptr)),
         ERR_INVALID_IOCTL_ID},
        {"FIVE_BAUD_INIT on ISO 14230", named(kline, ioctl(kline, FIVE_BAUD_INIT, &in, &out)),
         STATUS_NOERROR},
        {"FAST_INIT on ISO 14230", named(kline, ioctl(kline, FAST_INIT, &kwpRequest, &response)),
         STATUS_NOERROR},
    };
    RunRows(rows);
}

} // namespace
} // namespace apitest
