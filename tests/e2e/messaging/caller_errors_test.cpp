// Mistakes of the calling application get the J2534 code that names them, and nothing goes
// to the VCI for them; before a device is open the calls keep their usual results.
#include "tests/e2e/messaging/messaging_fixture.h"

#include <functional>

namespace apitest {
namespace {

class CallerErrors : public ApiTest {
protected:
    enum class When { BeforeOpen, Open, AfterClose };
    struct Row {
        const char* what;
        When when;
        std::function<J2534_STATUS()> call;
        J2534_STATUS expected;
        const char* lastError; // the text afterwards; nullptr: not looked at
    };

    void Run(const std::vector<Row>& rows, When when) {
        for (const Row& row : rows) {
            if (row.when != when) {
                continue;
            }
            SCOPED_TRACE(row.what);
            const uint32_t start = os::tick_ms();
            EXPECT_EQ(row.call(), row.expected);
            EXPECT_LT(os::tick_ms() - start, 1000u) << "nothing is awaited";
            if (row.lastError != nullptr) {
                EXPECT_EQ(LastErrorText(), row.lastError);
            }
        }
    }
};

TEST_F(CallerErrors, AreRefusedWithTheirCodeAndSendNothing) {
    ASSERT_NO_FATAL_FAILURE(StartVci());
    ASSERT_NO_FATAL_FAILURE(Load());
    J2534_U32 deviceId = 0;
    J2534_U32 channel = 0;
    J2534_U32 id = 99;
    J2534_U32 none = 0;
    char text[3][80];
    const PASSTHRU_MSG iso = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00});
    const PASSTHRU_MSG can = Msg(CAN, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00});
    PASSTHRU_MSG keyed = iso;
    keyed.ProtocolID = 0x01000000u | ISO15765; // the channel's byte has no place here
    const PASSTHRU_MSG mask = Msg(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
    const PASSTHRU_MSG canMask = Msg(CAN, {0xFF, 0xFF, 0xFF, 0xFF});
    auto write = [&](std::vector<PASSTHRU_MSG> batch) {
        J2534_U32 count = static_cast<J2534_U32>(batch.size());
        return api_.WriteMsgs(channel, batch.data(), &count, 0);
    };
    auto filter = [&](PASSTHRU_MSG m, PASSTHRU_MSG p, PASSTHRU_MSG f) {
        return api_.StartMsgFilter(channel, FLOW_CONTROL_FILTER, &m, &p, &f, &id);
    };
    auto periodic = [&](PASSTHRU_MSG m) { return api_.StartPeriodicMsg(channel, &m, &id, 100); };
    auto connect = [&](J2534_U32 device) { return api_.Connect(device, ISO15765, 0, 500000, &id); };
    const char* const kNotConnected = "Error Not Define[8]";
    const char* const kInvalidDevice = "Error Not Define[26]";
    const char* const kProtocol = "Error Not Define[21]";
    const char* const kNoError = "Error Not Define[0]";
    const std::vector<Row> rows = {
        {"close before any open", When::BeforeOpen, [&] { return api_.Close(99); },
         ERR_DEVICE_NOT_CONNECTED, kNotConnected},
        {"versions before any open", When::BeforeOpen,
         [&] { return api_.ReadVersion(99, text[0], text[1], text[2]); }, STATUS_NOERROR, kNoError},
        {"connect before any open", When::BeforeOpen, [&] { return connect(99); },
         ERR_DEVICE_NOT_CONNECTED, kNotConnected},
        {"programming voltage before any open", When::BeforeOpen,
         [&] { return api_.SetProgrammingVoltage(99, 15, VOLTAGE_OFF); }, ERR_DEVICE_NOT_CONNECTED,
         kNotConnected},
        {"an empty write before any open", When::BeforeOpen,
         [&] { return api_.WriteMsgs(1, nullptr, &none, 0); }, ERR_FAILED,
         "Not Passthru Connect Condition"},

        {"close of another device", When::Open, [&] { return api_.Close(99); },
         ERR_INVALID_DEVICE_ID, kInvalidDevice},
        {"close of device 0", When::Open, [&] { return api_.Close(0); }, ERR_INVALID_DEVICE_ID,
         kInvalidDevice},
        {"connect on another device", When::Open, [&] { return connect(2); }, ERR_INVALID_DEVICE_ID,
         kInvalidDevice},
        {"programming voltage of another device", When::Open,
         [&] { return api_.SetProgrammingVoltage(99, 15, VOLTAGE_OFF); }, ERR_INVALID_DEVICE_ID,
         kInvalidDevice},
        {"versions of another device", When::Open,
         [&] { return api_.ReadVersion(99, text[0], text[1], text[2]); }, ERR_INVALID_DEVICE_ID,
         kInvalidDevice},
        {"versions into no buffers", When::Open,
         [&] { return api_.ReadVersion(deviceId, nullptr, nullptr, nullptr); }, STATUS_NOERROR,
         kNoError},
        {"an empty batch", When::Open,
         [&] {
             PASSTHRU_MSG unused = iso;
             return api_.WriteMsgs(channel, &unused, &none, 0);
         },
         STATUS_NOERROR, kNoError},
        {"an empty batch without messages", When::Open,
         [&] { return api_.WriteMsgs(channel, nullptr, &none, 0); }, ERR_NULL_PARAMETER, nullptr},
        {"a write of another protocol", When::Open, [&] { return write({can}); },
         ERR_MSG_PROTOCOL_ID, kProtocol},
        {"a write with a channel byte", When::Open, [&] { return write({keyed}); },
         ERR_MSG_PROTOCOL_ID, kProtocol},
        {"a batch whose second message is of another protocol", When::Open,
         [&] {
             return write({iso, can});
         },
         ERR_MSG_PROTOCOL_ID, kProtocol},
        {"a periodic message of another protocol", When::Open, [&] { return periodic(can); },
         ERR_MSG_PROTOCOL_ID, kProtocol},
        {"a periodic message with a channel byte", When::Open, [&] { return periodic(keyed); },
         ERR_MSG_PROTOCOL_ID, kProtocol},
        {"a filter mask of another protocol", When::Open,
         [&] { return filter(canMask, mask, mask); }, ERR_MSG_PROTOCOL_ID, kProtocol},
        {"a filter pattern of another protocol", When::Open,
         [&] { return filter(mask, canMask, mask); }, ERR_MSG_PROTOCOL_ID, kProtocol},
        {"a flow-control message of another protocol", When::Open,
         [&] { return filter(mask, mask, canMask); }, ERR_MSG_PROTOCOL_ID, kProtocol},
        {"no last-error buffer", When::Open, [&] { return api_.GetLastError(nullptr); },
         STATUS_NOERROR, kProtocol},

        {"a second close", When::AfterClose, [&] { return api_.Close(deviceId); },
         ERR_DEVICE_NOT_CONNECTED, kNotConnected},
        {"versions of another device after the close", When::AfterClose,
         [&] { return api_.ReadVersion(99, text[0], text[1], text[2]); }, STATUS_NOERROR, kNoError},
        {"connect after the close", When::AfterClose, [&] { return connect(99); },
         ERR_DEVICE_NOT_CONNECTED, kNotConnected},
    };

    Run(rows, When::BeforeOpen);
    EXPECT_TRUE(vci_->commands().empty());

    ASSERT_EQ(api_.Open(nullptr, &deviceId), STATUS_NOERROR);
    ASSERT_EQ(api_.Connect(deviceId, ISO15765, 0, 500000, &channel), STATUS_NOERROR);
    vci_->clear_commands();
    Run(rows, When::Open);
    os::sleep_ms(100);
    EXPECT_TRUE(vci_->commands().empty());
    // The device is still open, and the refused calls reserved nothing.
    J2534_U32 more = 0;
    ASSERT_EQ(api_.Connect(deviceId, CAN, 0, 500000, &more), STATUS_NOERROR);
    EXPECT_EQ(more, 2u);
    PASSTHRU_MSG pattern = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE8});
    PASSTHRU_MSG flow = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0});
    ASSERT_EQ(filter(mask, pattern, flow), STATUS_NOERROR);
    EXPECT_EQ(id, 0u);
    ASSERT_EQ(periodic(iso), STATUS_NOERROR);
    EXPECT_EQ(id, 0u);

    // FAST_INIT without a request message still sends an all-zero message header.
    vci_->clear_commands();
    api_.Ioctl(channel, FAST_INIT, nullptr, nullptr);
    const std::vector<sim::Bytes> fastInit = CommandsOf(kFnIoctl);
    ASSERT_EQ(fastInit.size(), 1u);
    ASSERT_EQ(fastInit[0].size(), 36u);
    EXPECT_EQ(sim::Bytes(fastInit[0].begin() + 12, fastInit[0].end()), sim::Bytes(24, 0));

    ASSERT_EQ(api_.Close(deviceId), STATUS_NOERROR);
    vci_->clear_commands();
    Run(rows, When::AfterClose);
    EXPECT_TRUE(vci_->commands().empty());
}

} // namespace
} // namespace apitest
