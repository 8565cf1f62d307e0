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

// No VCI anywhere: the open gives up after about 13 s. Slow, so the only one of its kind.
TEST_F(HostProgram, AnOpenWithoutVciFailsAfterThirteenSeconds) {
    ChildResult child;
    const std::string result = Run("bin", "api_host" + Extension(), "open", &child, 40000);
    ASSERT_EQ(child.exitCode, 0) << result;
    const std::regex line("open=(\\d+) id=(\\d+) ms=(\\d+)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(result, m, line)) << result;
    EXPECT_EQ(m[1], "8");
    EXPECT_EQ(m[2], "0");
    const int ms = std::stoi(m[3]);
    EXPECT_GE(ms, 13000);
    EXPECT_LE(ms, 16000);
    EXPECT_NE(result.find("error=Error Not Define[8]"), std::string::npos) << result;
    EXPECT_NE(child.debugOutput.find("200029/20001E/PassThruOpen error : USB\r\n\r\n"),
              std::string::npos)
        << child.debugOutput;
}

} // namespace
} // namespace apitest
