// The export frame: the call-in-progress guard, the open test, versions, the programming
// voltage, and the j2534 client's info run against the same library.
#include "core/core_commands.h"
#include "core/protocol_info.h"
#include "os/clock.h"
#include "os/thread.h"
#include "tests/e2e/api/api_fixture.h"
#include "tools/j2534_client/info_command.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace apitest {
namespace {

TEST_F(ApiTest, TheOpenTestRefusesMessageFunctionsBeforeOpen) {
    ASSERT_NO_FATAL_FAILURE(Load());
    PASSTHRU_MSG msg{};
    J2534_U32 count = 1;
    J2534_U32 id = 0;
    struct Row {
        const char* what;
        J2534_STATUS status;
    };
    const Row rows[] = {
        {"ReadMsgs", api_.ReadMsgs(1, &msg, &count, 0)},
        {"WriteMsgs", api_.WriteMsgs(1, &msg, &count, 0)},
        {"StartMsgFilter", api_.StartMsgFilter(1, PASS_FILTER, &msg, &msg, nullptr, &id)},
        {"StopMsgFilter", api_.StopMsgFilter(1, 0)},
        {"Ioctl", api_.Ioctl(1, READ_VBATT, nullptr, &id)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.status, ERR_FAILED) << row.what;
        EXPECT_EQ(LastErrorText(), "Not Passthru Connect Condition") << row.what;
    }
    // The others reach the core, which finds the link down.
    J2534_U32 channelId = 0;
    EXPECT_EQ(api_.Connect(0, ISO15765, 0, 500000, &channelId), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(LastErrorText(), "Error Not Define[8]");
    EXPECT_EQ(api_.SetProgrammingVoltage(0, 15, VOLTAGE_OFF), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(api_.StopPeriodicMsg(1, 0), ERR_DEVICE_NOT_CONNECTED);
}

TEST_F(ApiTest, VersionsNeedNoDeviceAndSkipMissingBuffers) {
    ASSERT_NO_FATAL_FAILURE(Load());
    char firmware[80];
    char dll[80];
    char apiVersion[80];
    std::memset(dll, 'x', sizeof dll);
    ASSERT_EQ(api_.ReadVersion(0, firmware, dll, apiVersion), STATUS_NOERROR);
    EXPECT_STREQ(firmware, "1.01");
    EXPECT_STREQ(dll, "1.0.101.01");
    EXPECT_STREQ(apiVersion, "04.04");
    EXPECT_EQ(dll[11], 'x') << "nothing written past the text";

    std::memset(firmware, 0, sizeof firmware);
    std::memset(apiVersion, 0, sizeof apiVersion);
    ASSERT_EQ(api_.ReadVersion(0, firmware, nullptr, apiVersion), STATUS_NOERROR);
    EXPECT_STREQ(firmware, "1.01");
    EXPECT_STREQ(apiVersion, "04.04");
    EXPECT_EQ(LastErrorText(), "Error Not Define[0]");
    EXPECT_EQ(api_.GetLastError(nullptr), STATUS_NOERROR);
}

using Opened = OpenedApiTest;

TEST_F(Opened, TheProgrammingVoltageCommandCarriesPinAndVoltage) {
    ASSERT_EQ(api_.SetProgrammingVoltage(deviceId_, 15, VOLTAGE_OFF), STATUS_NOERROR);
    ASSERT_EQ(api_.SetProgrammingVoltage(deviceId_, 12, 18000), STATUS_NOERROR);
    const std::vector<sim::Bytes> sent = vci_->commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (sim::Bytes{0x10, 0x00, 0x0A, 0x10, 0x00, 0x00, 0x35, 0x04, 0x0F, 0x00, 0x00,
                                   0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(sim::Bytes(sent[1].begin() + 8, sent[1].end()),
              (sim::Bytes{0x0C, 0x00, 0x00, 0x00, 0x50, 0x46, 0x00, 0x00}));
    EXPECT_EQ(LastErrorText(), "Error Not Define[0]");
}

TEST_F(Opened, TheDeviceLevelControlsTakeTheDeviceIdBeforeAnyConnect) {
    // Applications pass the DeviceID (1) as the ChannelID of these four, with no channel
    // open; any handle 0-10 does.
    J2534_U32 mv = 0;
    ASSERT_EQ(api_.Ioctl(deviceId_, READ_VBATT, nullptr, &mv), STATUS_NOERROR);
    EXPECT_EQ(mv, 12600u);
    ASSERT_EQ(api_.SetProgrammingVoltage(deviceId_, 15, 18000), STATUS_NOERROR);
    ASSERT_EQ(api_.Ioctl(deviceId_, READ_PROG_VOLTAGE, nullptr, &mv), STATUS_NOERROR);
    EXPECT_EQ(mv, 18000u);

    SPARAM info{1, 0x5555, 0x5555};
    SPARAM_LIST infoList{1, &info};
    ASSERT_EQ(api_.Ioctl(deviceId_, GET_DEVICE_INFO, nullptr, &infoList), STATUS_NOERROR);
    EXPECT_EQ(infoList.NumOfParams, 1u);
    EXPECT_EQ(info.Supported, 0u) << "the simulator keeps no device information";
    const std::vector<sim::Bytes> sent = CommandsOf(kFnIoctl);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(tavlink::ReadU32(sent[2].data() + 8), static_cast<uint32_t>(GET_DEVICE_INFO));

    J2534_U32 protocol = ISO15765;
    SPARAM group{RESOURCE_GROUP, 0, 0};
    SPARAM_LIST groupList{1, &group};
    for (const J2534_U32 handle : {deviceId_, 0u, 10u}) {
        group.Value = 0;
        EXPECT_EQ(api_.Ioctl(handle, GET_PROTOCOL_INFO, &protocol, &groupList), STATUS_NOERROR)
            << handle;
        EXPECT_EQ(group.Value, 8u) << handle;
    }
    EXPECT_EQ(CommandsOf(kFnIoctl).size(), 3u) << "protocol information is the library's";

    // 11 and above name no device; a control of a channel is refused on the DeviceID, as
    // slot 1 is not connected. Neither sends anything.
    for (const J2534_U32 control :
         {static_cast<J2534_U32>(READ_VBATT), static_cast<J2534_U32>(READ_PROG_VOLTAGE),
          static_cast<J2534_U32>(GET_DEVICE_INFO), static_cast<J2534_U32>(GET_PROTOCOL_INFO)}) {
        EXPECT_EQ(api_.Ioctl(11, control, &protocol, &groupList), ERR_INVALID_DEVICE_ID) << control;
    }
    EXPECT_EQ(LastErrorText(), "Error Not Define[26]");
    SCONFIG config{LOOPBACK, 1};
    SCONFIG_LIST list{1, &config};
    EXPECT_EQ(api_.Ioctl(deviceId_, SET_CONFIG, &list, nullptr), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(CommandsOf(kFnIoctl).size(), 3u);
}

TEST_F(Opened, AVoltageCommandWithoutAnswerTimesOutAfterFiveSeconds) {
    vci_->script().no_answer(kFnProgrammingVoltage);
    const uint32_t start = os::tick_ms();
    EXPECT_EQ(api_.SetProgrammingVoltage(deviceId_, 15, 5000), ERR_TIMEOUT);
    const uint32_t took = os::tick_ms() - start;
    EXPECT_GE(took, 4900u);
    EXPECT_LE(took, 7500u);
    EXPECT_EQ(LastErrorText(), "Read Data From Vci Error");
}

TEST_F(Opened, TheGuardRefusesACallWhileAnotherWaits) {
    // The connect's answer is held back; meanwhile another thread calls in.
    vci_->script().answer_delay_ms(kFnConnect, 2000);
    J2534_STATUS first = -1;
    J2534_U32 channelId = 0;
    std::thread waiting([&] { first = api_.Connect(deviceId_, ISO15765, 0, 500000, &channelId); });
    ASSERT_TRUE(vci_->wait_for_commands(1, 3000));

    struct Row {
        const char* what;
        J2534_STATUS status;
    };
    const uint32_t start = os::tick_ms();
    J2534_U32 other = 0;
    PASSTHRU_MSG msg{};
    J2534_U32 count = 0;
    const Row rows[] = {
        {"Connect", api_.Connect(deviceId_, CAN, 0, 500000, &other)},
        {"Disconnect", api_.Disconnect(1)},
        {"ReadMsgs", api_.ReadMsgs(1, &msg, &count, 0)},
        {"SetProgrammingVoltage", api_.SetProgrammingVoltage(deviceId_, 15, VOLTAGE_OFF)},
    };
    const uint32_t took = os::tick_ms() - start;
    for (const Row& row : rows) {
        EXPECT_EQ(row.status, ERR_FAILED) << row.what;
    }
    EXPECT_LT(took, 1000u) << "refused at once, not after the wait";
    EXPECT_EQ(other, 0u);
    // The unguarded functions still answer meanwhile.
    char version[80] = {};
    EXPECT_EQ(api_.ReadVersion(deviceId_, version, nullptr, nullptr), STATUS_NOERROR);

    waiting.join();
    EXPECT_EQ(first, STATUS_NOERROR);
    EXPECT_EQ(channelId, 1u);
    EXPECT_EQ(vci_->commands().size(), 1u) << "the refused calls sent nothing";
    // Once the call is over the next one goes through.
    EXPECT_EQ(api_.Disconnect(channelId), STATUS_NOERROR);
}

TEST_F(ApiTest, TheClientsInfoRunsEveryStepAgainstTheSimulator) {
    ASSERT_NO_FATAL_FAILURE(StartVci());
    ASSERT_NO_FATAL_FAILURE(Load());
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(j2534client::RunInfo(api_, out), 0);
    std::rewind(out);
    std::string text;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) {
        text.append(buf, n);
    }
    std::fclose(out);
    EXPECT_EQ(text, "PassThruOpen: STATUS_NOERROR (DeviceID 1)\n"
                    "PassThruReadVersion: STATUS_NOERROR\n"
                    "  firmware version: 1.01\n"
                    "  library version:  1.0.101.01\n"
                    "  API version:      04.04\n"
                    "PassThruGetLastError: STATUS_NOERROR (Error Not Define[0])\n"
                    "PassThruConnect ISO15765 500000: STATUS_NOERROR (ChannelID 1)\n"
                    "PassThruDisconnect 1: STATUS_NOERROR\n"
                    "PassThruClose: STATUS_NOERROR\n");
    EXPECT_EQ(CommandsOf(kFnConnect).size(), 1u);
    EXPECT_EQ(CommandsOf(kFnClose).size(), 1u);
}

TEST_F(ApiTest, TheClientReportsAFailedStepWithTheLastErrorText) {
    ASSERT_NO_FATAL_FAILURE(StartVci());
    ASSERT_NO_FATAL_FAILURE(Load());
    vci_->script().no_answer(kFnDisconnect);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(j2534client::RunInfo(api_, out), 1);
    std::rewind(out);
    std::string text;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) {
        text.append(buf, n);
    }
    std::fclose(out);
    EXPECT_NE(text.find("PassThruDisconnect 1: ERR_FAILED\n  last error: Read Data From Vci "
                        "Error\nPassThruClose: STATUS_NOERROR\n"),
              std::string::npos)
        << text;
}

} // namespace
} // namespace apitest
