// Messaging behaviour that depends on the host program: the SSM4 host's RxStatus adjustment
// and the protocol layer host's placeholder channels.
#include "tests/e2e/api/test_platform.h"
#include "tests/e2e/messaging/messaging_fixture.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace apitest {
namespace {

class MessagingHost : public ApiTest {
protected:
    // Copies the host program to <temp>/<folder>/<name>, runs a scenario and returns its
    // result file.
    std::string Run(const std::string& folder, const std::string& name, const std::string& scenario,
                    ChildResult* child) {
        return RunHostCopy(TAV_MESSAGING_HOST_FILE, "tavmsg", folder, name, scenario, child, 30000);
    }
};

TEST_F(MessagingHost, TheSsm4HostSeesRxStatusWithoutThePaddingErrorBit) {
    ASSERT_NO_FATAL_FAILURE(StartVci());
    struct Row {
        std::string name;
        const char* expected;
    };
    const Row rows[] = {
        {"ssm4.exe", "read=0 count=2 rx0=1 rx1=2\n"},
        {"other.exe", "read=0 count=2 rx0=17 rx1=18\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        vci_->clear_commands();
        std::thread vehicle([&] {
            // Once the channel is connected, two messages with the padding-error bit.
            for (int i = 0; i < 500 && CommandsOf(kFnConnect).empty(); ++i) {
                os::sleep_ms(20);
            }
            os::sleep_ms(100);
            const uint32_t key = 0x01000006;
            vci_->send_rx(key, VMsg(key, {0x00, 0x00, 0x07, 0xE8, 0x01}, 0x11));
            vci_->send_rx(key, VMsg(key, {0x00, 0x00, 0x07, 0xE8, 0x02}, 0x12));
        });
        ChildResult child;
        const std::string result = Run("bin", row.name, "read", &child);
        vehicle.join();
        ASSERT_EQ(child.exitCode, 0) << result;
        EXPECT_NE(result.find(row.expected), std::string::npos) << result;
    }
}

TEST_F(MessagingHost, APlaceholderChannelAnswersInTheLibrary) {
    ASSERT_NO_FATAL_FAILURE(StartVci());
    ChildResult child;
    const std::string result =
        Run("PDUProtocolLayerJ2534", "messaging_host.exe", "placeholder", &child);
    ASSERT_EQ(child.exitCode, 0) << result;
    EXPECT_EQ(result, "open=0\n"
                      "connect=0\n"
                      "write0=0\n"
                      "read=16\n"
                      "filter=0 id=77\n"
                      "stopfilter=0\n"
                      "getconfig=0 rate=10400 loopback=7\n"
                      "fivebaud=9\n"
                      "ioctl6=0\n"
                      "close=0\n");
    // Nothing of it reached the VCI.
    for (uint16_t code : {kFnConnect, kFnWrite, kFnStartFilter, kFnStopFilter, kFnIoctl}) {
        EXPECT_TRUE(CommandsOf(code).empty()) << code;
    }
}

} // namespace
} // namespace apitest
