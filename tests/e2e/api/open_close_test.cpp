// Device open and close through the exported functions, against the simulator.
#include "core/core_commands.h"
#include "os/clock.h"
#include "os/thread.h"
#include "tests/e2e/api/api_fixture.h"

#include <string>
#include <thread>

namespace apitest {
namespace {

const sim::Bytes kCloseCommand = {0x08, 0x00, 0x01, 0x10, 0x00, 0x00, 0x19, 0x00};
const sim::Bytes kFirmwareQuery = {0x08, 0x00, 0x45, 0x03, 0x00, 0x00, 0x50, 0x00};

uint16_t FunctionCode(const sim::Bytes& cmd) {
    return static_cast<uint16_t>(cmd[2] | (cmd[3] << 8));
}

std::string DateTimeText(const os::LocalTime& t) {
    char text[kDateTimeTextSize];
    FormatOpenDateTime(t, text);
    return std::string(text, sizeof text);
}

class OpenClose : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartVci());
        ASSERT_NO_FATAL_FAILURE(Load());
    }
};

TEST_F(OpenClose, OpenSendsTheQueryAndTheOpenCommandWithTheLocalTimeAndCloseSendsClose) {
    J2534_U32 deviceId = 0;
    const os::LocalTime before = os::local_time();
    ASSERT_EQ(api_.Open(nullptr, &deviceId), STATUS_NOERROR);
    const os::LocalTime after = os::local_time();
    EXPECT_EQ(deviceId, 1u);

    std::vector<sim::Bytes> sent = vci_->commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], kFirmwareQuery);
    const sim::Bytes& open = sent[1];
    ASSERT_EQ(open.size(), 20u);
    // The header as the worked example has it; the checksum is that of these very bytes.
    EXPECT_EQ(sim::Bytes(open.begin(), open.begin() + 6),
              (sim::Bytes{0x14, 0x00, 0x00, 0x10, 0x00, 0x00}));
    unsigned sum = 0;
    for (size_t i = 0; i < open.size(); ++i) {
        sum += (i == 6 || i == 7) ? 0u : open[i];
    }
    EXPECT_EQ(open[6] | (open[7] << 8), static_cast<int>(sum & 0xFFFF));
    const std::string text(open.begin() + 8, open.end());
    EXPECT_TRUE(text == DateTimeText(before) || text == DateTimeText(after))
        << "\"" << text << "\" not between " << DateTimeText(before) << " and "
        << DateTimeText(after);

    vci_->clear_commands();
    ASSERT_EQ(api_.Close(deviceId), STATUS_NOERROR);
    sent = vci_->commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], kCloseCommand);
    EXPECT_TRUE(vci_->wait_disconnected(3000)) << "the close stops the link";
}

TEST_F(OpenClose, ASecondOpenWithoutCloseClosesFirst) {
    J2534_U32 deviceId = 0;
    ASSERT_EQ(api_.Open(nullptr, &deviceId), STATUS_NOERROR);
    vci_->clear_commands();
    deviceId = 0;
    ASSERT_EQ(api_.Open(nullptr, &deviceId), STATUS_NOERROR);
    EXPECT_EQ(deviceId, 1u);

    std::vector<uint16_t> codes;
    for (const sim::Bytes& cmd : vci_->commands()) {
        codes.push_back(FunctionCode(cmd));
    }
    EXPECT_EQ(codes, (std::vector<uint16_t>{kFnClose, kFnFirmwareVersion, kFnOpen}));
    EXPECT_EQ(api_.Close(deviceId), STATUS_NOERROR);
}

TEST_F(OpenClose, CloseTwiceFindsTheDeviceGone) {
    J2534_U32 deviceId = 0;
    ASSERT_EQ(api_.Open(nullptr, &deviceId), STATUS_NOERROR);
    EXPECT_EQ(api_.Close(deviceId), STATUS_NOERROR);
    EXPECT_EQ(api_.Close(deviceId), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(LastErrorText(), "Error Not Define[8]");
    EXPECT_EQ(CommandsOf(kFnClose).size(), 1u);
}

TEST_F(OpenClose, AnOpenAnswerWithAVciErrorStillOpens) {
    vci_->script().status(kFnOpen, 5);
    J2534_U32 deviceId = 0;
    EXPECT_EQ(api_.Open(nullptr, &deviceId), STATUS_NOERROR);
    EXPECT_EQ(deviceId, 1u);
    EXPECT_EQ(api_.Close(deviceId), STATUS_NOERROR);
}

TEST_F(OpenClose, AnOpenWhoseFirmwareQueryGoesUnansweredStillSendsTheOpenCommand) {
    vci_->script().no_answer(kFnFirmwareVersion);
    J2534_U32 deviceId = 0;
    EXPECT_EQ(api_.Open(nullptr, &deviceId), STATUS_NOERROR);
    EXPECT_EQ(deviceId, 1u);
    EXPECT_EQ(CommandsOf(kFnOpen).size(), 1u);
    EXPECT_EQ(api_.Close(deviceId), STATUS_NOERROR);
}

TEST_F(OpenClose, AnOpenWithoutADeviceIdRecordIsRefusedBeforeAnyTraffic) {
    EXPECT_EQ(api_.Open(nullptr, nullptr), ERR_NULL_PARAMETER);
    EXPECT_TRUE(vci_->commands().empty());
    EXPECT_FALSE(vci_->wait_connected(600)) << "the link was not even started";
}

TEST_F(OpenClose, CallsMadeWhileTheOpenWaitsAreRefusedAndSendNothing) {
    // The open's answer is held back; meanwhile another thread calls in.
    vci_->script().answer_delay_ms(kFnOpen, 600);
    J2534_STATUS opened = -1;
    J2534_U32 deviceId = 0;
    std::thread opening([&] { opened = api_.Open(nullptr, &deviceId); });
    ASSERT_TRUE(vci_->wait_for_commands(2, 5000)) << "the query and the open command";
    J2534_U32 channelId = 0;
    EXPECT_EQ(api_.Connect(1, ISO15765, 0, 500000, &channelId), ERR_FAILED);
    EXPECT_EQ(api_.SetProgrammingVoltage(1, 15, VOLTAGE_OFF), ERR_FAILED);
    opening.join();
    EXPECT_EQ(opened, STATUS_NOERROR);
    EXPECT_EQ(deviceId, 1u);
    EXPECT_EQ(vci_->commands().size(), 2u) << "the refused calls sent nothing";
    // The open is over: the guard is free again.
    EXPECT_EQ(api_.Connect(deviceId, ISO15765, 0, 500000, &channelId), STATUS_NOERROR);
    EXPECT_EQ(api_.Close(deviceId), STATUS_NOERROR);
}

TEST_F(OpenClose, ACloseThatGetsNoAnswerFailsAndKeepsTheLinkUp) {
    J2534_U32 deviceId = 0;
    ASSERT_EQ(api_.Open(nullptr, &deviceId), STATUS_NOERROR);
    vci_->script().no_answer(kFnClose);
    EXPECT_EQ(api_.Close(deviceId), ERR_FAILED);
    EXPECT_EQ(LastErrorText(), "Read Data From Vci Error");
    EXPECT_TRUE(vci_->connected());
    // A later open restarts the link and works.
    vci_->script().no_answer(kFnClose, false);
    EXPECT_EQ(api_.Open(nullptr, &deviceId), STATUS_NOERROR);
    EXPECT_EQ(api_.Close(deviceId), STATUS_NOERROR);
}

} // namespace
} // namespace apitest
