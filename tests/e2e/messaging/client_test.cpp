// The client's vehicle commands against the simulated VCI and its engine ECU.
#include "tests/e2e/api/captured_output.h"
#include "tests/e2e/messaging/messaging_fixture.h"
#include "tools/j2534_client/vehicle_commands.h"

#include <thread>

namespace apitest {
namespace {

class Client : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartVci());
        ASSERT_NO_FATAL_FAILURE(Load());
    }
};

TEST_F(Client, ObdReadsTheVinAndEngineSpeedOfTheSimulatedEcu) {
    Output out, err;
    ASSERT_NE(out.file(), nullptr);
    EXPECT_EQ(j2534client::RunObd(api_, {}, out.file(), err.file()), 0) << err.Text();
    EXPECT_EQ(out.Text(), "PassThruOpen: STATUS_NOERROR\n"
                          "PassThruConnect: STATUS_NOERROR\n"
                          "PassThruStartMsgFilter: STATUS_NOERROR\n"
                          "PassThruWriteMsgs: STATUS_NOERROR\n"
                          "VIN: 1TAVJ2534SIM00001\n"
                          "PassThruWriteMsgs: STATUS_NOERROR\n"
                          "engine speed: 800.00 rpm\n");
    // The flow-control filter went first, and the channel was closed down afterwards.
    const std::vector<sim::Bytes> filters = CommandsOf(kFnStartFilter);
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(U32At(filters[0], 12), static_cast<uint32_t>(FLOW_CONTROL_FILTER));
    EXPECT_EQ(filters[0].size(), 104u);
    EXPECT_EQ(CommandsOf(kFnDisconnect).size(), 1u);
    EXPECT_EQ(CommandsOf(kFnClose).size(), 1u);
}

TEST_F(Client, ObdSaysSoWhenTheEcuDoesNotAnswer) {
    // Another baud rate: the simulated ECU sits on the 500 kbit/s bus only.
    Output out, err;
    EXPECT_EQ(j2534client::RunObd(api_, {"--baud", "250000"}, out.file(), err.file()), 1);
    const std::string text = out.Text();
    EXPECT_NE(text.find("VIN: no answer\n"), std::string::npos) << text;
    EXPECT_NE(text.find("engine speed: no answer\n"), std::string::npos) << text;
}

TEST_F(Client, SendPrintsTheAnswer) {
    Output out, err;
    EXPECT_EQ(j2534client::RunSend(api_, {"7E0", "3E", "00"}, out.file(), err.file()), 0)
        << err.Text();
    const std::string text = out.Text();
    EXPECT_NE(text.find("sent\n"), std::string::npos) << text;
    EXPECT_NE(text.find("7E8  7E 00\n"), std::string::npos) << text;
}

TEST_F(Client, MonitorPrintsReceivedMessagesWithTimeStamps) {
    Output out, err;
    std::atomic<bool> stop{false};
    std::thread vehicle([&] {
        // Once the monitor's filter is in place, two messages come from the bus.
        for (int i = 0; i < 100 && CommandsOf(kFnStartFilter).empty(); ++i) {
            os::sleep_ms(20);
        }
        vci_->send_rx(0x01000006, VMsg(0x01000006, {0x00, 0x00, 0x01, 0x23, 0xAB}));
        vci_->send_rx(0x01000006, VMsg(0x01000006, {0x00, 0x00, 0x04, 0x56, 0x01, 0x02}));
    });
    const int status = j2534client::RunMonitor(api_, {"--count", "2", "--seconds", "10"}, stop,
                                               out.file(), err.file());
    vehicle.join();
    EXPECT_EQ(status, 0) << err.Text();
    EXPECT_EQ(out.Text(), "[      1000 us] 00000000 123  AB\n"
                          "[      1000 us] 00000000 456  01 02\n");

    // Stopped from outside (Ctrl-C) it ends too.
    stop = true;
    Output quiet;
    EXPECT_EQ(j2534client::RunMonitor(api_, {}, stop, quiet.file(), err.file()), 0);
}

TEST_F(Client, BadArgumentsAreRefusedBeforeTheDeviceIsOpened) {
    struct Row {
        const char* command;
        std::vector<std::string> args;
    };
    const Row rows[] = {
        {"obd", {"--baud"}},
        {"obd", {"--baud", "fast"}},
        {"obd", {"extra"}},
        {"monitor", {"--protocol", "J1850VPW"}},
        {"monitor", {"--count", "0"}},
        {"monitor", {"--wait", "5"}},
        {"send", {"7E0"}},
        {"send", {"7G0", "01"}},
        {"send", {"7E0", "100"}},
        {"send", {"123456789", "01"}},
    };
    std::atomic<bool> stop{false};
    for (const Row& row : rows) {
        Output out, err;
        const std::string name = row.command;
        const int status =
            name == "obd" ? j2534client::RunObd(api_, row.args, out.file(), err.file())
            : name == "monitor"
                ? j2534client::RunMonitor(api_, row.args, stop, out.file(), err.file())
                : j2534client::RunSend(api_, row.args, out.file(), err.file());
        EXPECT_EQ(status, 2) << row.command << " " << (row.args.empty() ? "" : row.args[0]);
        EXPECT_FALSE(err.Text().empty());
    }
    EXPECT_TRUE(vci_->commands().empty());
}

} // namespace
} // namespace apitest
