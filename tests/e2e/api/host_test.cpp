// Behaviour that depends on the host process: its executable's name and folder, the named
// mutex seen from another process, and an open with no VCI at all.
#include "core/core_commands.h"
#include "tests/e2e/api/api_fixture.h"
#include "tests/e2e/api/test_platform.h"

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace apitest {
namespace {

class HostProgram : public ApiTest {
protected:
    // Copies the host program to <temp>/<folder>/<name> and runs a scenario; returns the lines
    // of its result file.
    std::string Run(const std::string& folder, const std::string& name, const std::string& scenario,
                    ChildResult* child, uint32_t timeoutMs = 20000) {
        return RunHostCopy(HostProgramFile(), "tavhost", folder, name, scenario, child, timeoutMs);
    }

    static std::string Extension() {
        return std::filesystem::path(HostProgramFile()).extension().string();
    }
};

TEST_F(HostProgram, AnExecutableNamedSsm4InLowerCaseIsTheSsm4Host) {
    struct Row {
        std::string name;
        bool ssm4;
    };
    const Row rows[] = {
        {"ssm4.exe", true},
        {"api_host" + Extension(), false},
        {"ssm4x" + Extension(), false},
    };
    for (const Row& row : rows) {
        ChildResult child;
        const std::string result = Run("bin", row.name, "load", &child);
        ASSERT_EQ(child.exitCode, 0) << row.name << ": " << result;
        EXPECT_EQ(child.debugOutput.find("SSM4 In\n") != std::string::npos, row.ssm4)
            << row.name << ":\n"
            << child.debugOutput;
        // The path is reported upper-cased.
        EXPECT_NE(child.debugOutput.find("NAME   - > "), std::string::npos);
        std::string upper = row.name;
        for (char& c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        EXPECT_NE(child.debugOutput.find(upper), std::string::npos) << child.debugOutput;
    }
}

TEST_F(HostProgram, TheProtocolLayerHostGetsPlaceholdersForKLineBeside_CanOnTheVci) {
    ASSERT_NO_FATAL_FAILURE(StartVci());
    struct Row {
        std::string folder;
        bool pduHost;
    };
    const Row rows[] = {
        {"PDUProtocolLayerJ2534", true},
        {"ProtocolLayer", false},
    };
    for (const Row& row : rows) {
        vci_->clear_commands();
        ChildResult child;
        const std::string result = Run(row.folder, "api_host" + Extension(), "connect", &child);
        ASSERT_EQ(child.exitCode, 0) << result;

        const std::regex line("connect3=(\\d+) id=(\\d+) ms=(\\d+)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(result, m, line)) << result;
        EXPECT_EQ(m[1], "0") << row.folder;
        EXPECT_EQ(m[2], "1") << row.folder;
        const int ms = std::stoi(m[3]);
        EXPECT_NE(result.find("connect5=0 id=2"), std::string::npos) << result;

        const std::vector<sim::Bytes> connects = CommandsOf(kFnConnect);
        if (row.pduHost) {
            // About a second, and nothing sent for ISO9141; CAN goes to the VCI as slot 2.
            EXPECT_GE(ms, 950) << result;
            EXPECT_LT(ms, 3000) << result;
            ASSERT_EQ(connects.size(), 1u) << result;
            EXPECT_EQ(sim::Bytes(connects[0].begin() + 8, connects[0].begin() + 12),
                      (sim::Bytes{0x05, 0x00, 0x00, 0x02}));
        } else {
            EXPECT_EQ(connects.size(), 2u) << result;
        }
    }
}

TEST_F(HostProgram, TheNamedMutexIsSeenByAnotherProcessWhileTheLibraryIsLoaded) {
    ChildResult child;
    if (!MutexNamesAreMachineWide()) {
        EXPECT_NE(Run("bin", "api_host" + Extension(), "mutex", &child).find("mutex=0"),
                  std::string::npos);
    }
    ASSERT_NO_FATAL_FAILURE(Load());
    EXPECT_NE(Run("bin", "api_host" + Extension(), "mutex", &child).find("mutex=1"),
              std::string::npos);
    Unload();
    // Under Wine another test's library may hold the name too.
    if (!MutexNamesAreMachineWide()) {
        EXPECT_NE(Run("bin", "api_host" + Extension(), "mutex", &child).find("mutex=0"),
                  std::string::npos);
    }
}

// The numbers of the result file's first line that matches pattern (one group each); none
// when no line does.
std::vector<int> Numbers(const std::string& result, const std::string& pattern) {
    std::smatch m;
    std::vector<int> numbers;
    if (std::regex_search(result, m, std::regex(pattern))) {
        for (size_t i = 1; i < m.size(); ++i) {
            numbers.push_back(std::stoi(m[i]));
        }
    }
    return numbers;
}

const char kOpenLine[] = "open=(\\d+) id=(\\d+) ms=(\\d+)";
const char kProbeLine[] = "probe sent=(\\d+) failed=(\\d+) calls=(\\d+) refused=(\\d+)";

// No VCI anywhere: the open gives up after about 13 s. Slow, so the only one of its kind.
// Meanwhile a UI thread keeps taking its window's messages (Windows: another thread's
// SendMessageTimeout probes are all answered), and J2534 calls made meanwhile, from a window
// message or another thread, are refused.
TEST_F(HostProgram, AnOpenWithoutVciFailsAfterThirteenSecondsAndTheCallerStaysResponsive) {
    ChildResult child;
    const std::string result = Run("bin", "api_host" + Extension(), "open", &child, 40000);
    ASSERT_EQ(child.exitCode, 0) << result;
    const std::vector<int> open = Numbers(result, kOpenLine);
    ASSERT_EQ(open.size(), 3u) << result;
    EXPECT_EQ(open[0], ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(open[1], 0) << "DeviceID";
    EXPECT_GE(open[2], 13000);
    EXPECT_LE(open[2], 16000);
    EXPECT_NE(result.find("error=Error Not Define[8]"), std::string::npos) << result;
    EXPECT_NE(child.debugOutput.find("200029/20001E/PassThruOpen error : USB\r\n\r\n"),
              std::string::npos)
        << child.debugOutput;

    // sent, failed, calls, refused
    const std::vector<int> probe = Numbers(result, kProbeLine);
    ASSERT_EQ(probe.size(), 4u) << result;
    if (MessageQueues()) {
        EXPECT_GE(probe[0], 40) << result;
        EXPECT_EQ(probe[1], 0) << "the window stopped answering: " << result;
    }
    EXPECT_GE(probe[2], 1) << result;
    EXPECT_EQ(probe[3], probe[2]) << "every call made meanwhile is refused: " << result;
}

TEST_F(HostProgram, AQuitMessageEndsTheOpensWait) {
    if (!MessageQueues()) {
        GTEST_SKIP() << "no message queue";
    }
    ChildResult child;
    const std::string result = Run("bin", "api_host" + Extension(), "openquit", &child, 40000);
    ASSERT_EQ(child.exitCode, 0) << result;
    const std::vector<int> open = Numbers(result, kOpenLine);
    ASSERT_EQ(open.size(), 3u) << result;
    EXPECT_EQ(open[0], ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(open[1], 0) << "DeviceID";
    EXPECT_GE(open[2], 1000) << "the quit is posted after a second";
    EXPECT_LE(open[2], 3000);
    EXPECT_NE(result.find("error=Error Not Define[8]"), std::string::npos) << result;
    const std::vector<int> probe = Numbers(result, kProbeLine);
    ASSERT_EQ(probe.size(), 4u) << result;
    EXPECT_EQ(probe[1], 0) << "the window stopped answering: " << result;
}

} // namespace
} // namespace apitest
