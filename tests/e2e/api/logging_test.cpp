// The daily log: switched by the settings file at load, and the Connect and Disconnect
// lines as the log holds them once descrambled. These tests write C:\DEDERIZAVOD.
#include "logs/scramble_key.h"
#include "os/clock.h"
#include "tests/e2e/api/api_fixture.h"
#include "tests/e2e/api/test_platform.h"
#include "tests/support/hostile_file.h"

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

namespace apitest {
namespace {

class Logging : public LogFolderTest {
protected:
    void WriteSettings(const std::string& content) {
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ / "RERUDU32.ini", std::ios::binary) << content;
    }

    // Loads the library with these settings, then takes the settings away at once: the
    // library has read them, and other processes of the machine should not log.
    void LoadWith(const std::string* settings) {
        if (settings != nullptr) {
            WriteSettings(*settings);
        }
        ASSERT_NO_FATAL_FAILURE(Load());
        std::error_code ignored;
        std::filesystem::remove(folder_ / "RERUDU32.ini", ignored);
    }

    std::vector<std::filesystem::path> DailyLogs() const {
        std::vector<std::filesystem::path> logs;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("Log_", 0) == 0) {
                logs.push_back(entry.path());
            }
        }
        return logs;
    }

    static std::string Descrambled(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream buf;
        buf << in.rdbuf();
        std::string text = buf.str();
        XorWithScrambleKey(reinterpret_cast<uint8_t*>(text.data()), text.size(), 0);
        return text;
    }
};

TEST_F(Logging, TheSettingsFileSwitchesTheDailyLogAtLoad) {
    struct Row {
        const char* what;
        bool folder;
        const char* settings; // nullptr: no file
        bool logging;
    };
    const Row rows[] = {
        {"SET=1", true, "[LOG]\r\nSET=1\r\n", true},
        {"SET=1, LF line ends", true, "[LOG]\nSET=1\n", true},
        {"SET=2", true, "[LOG]\r\nSET=2\r\n", false},
        {"SET=0", true, "[LOG]\r\nSET=0\r\n", false},
        {"SET in another section", true, "[UPDATE]\r\nSET=1\r\n", false},
        {"settings file missing", true, nullptr, false},
        {"folder missing", false, nullptr, false},
    };
    for (const Row& row : rows) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        if (row.folder) {
            std::filesystem::create_directories(folder_);
        }
        const std::string settings = row.settings != nullptr ? row.settings : "";
        LoadWith(row.settings != nullptr ? &settings : nullptr);
        ASSERT_TRUE(library_) << row.what;
        char version[80] = {};
        EXPECT_EQ(api_.ReadVersion(0, version, nullptr, nullptr), STATUS_NOERROR) << row.what;
        Unload();

        const auto logs = DailyLogs();
        if (!row.logging) {
            EXPECT_TRUE(logs.empty()) << row.what;
            EXPECT_EQ(std::filesystem::exists(folder_), row.folder)
                << row.what << ": the library never creates the folder";
            continue;
        }
        ASSERT_EQ(logs.size(), 1u) << row.what;
        const os::LocalTime today = os::local_time();
        char name[32];
        std::snprintf(name, sizeof name, "Log_%d%02d%02d.txt", today.year, today.month, today.day);
        EXPECT_EQ(logs[0].filename().string(), name) << row.what;
        const std::regex start(
            "^\\[\\d\\d\\.\\d\\d\\d\\] J2534 Start \\d{4}\\.\\d\\d\\.\\d\\d \\[\\d+:\\d+\\]\n$");
        EXPECT_TRUE(std::regex_match(Descrambled(logs[0]), start))
            << row.what << ": " << Descrambled(logs[0]);
    }
}

// A FIFO nobody writes or a link to /dev/zero as the settings file: the load reads neither
// (it would wait for ever, or grow past any bound), returns at once with the daily log off.
TEST_F(Logging, ASettingsFileThatIsNoFileLeavesTheLogOffAndTheLoadPrompt) {
    for (const testsupport::Hostile kind :
         {testsupport::Hostile::Fifo, testsupport::Hostile::ZeroLink}) {
        SCOPED_TRACE(testsupport::HostileName(kind));
        std::filesystem::create_directories(folder_);
        if (!testsupport::MakeHostileFile("C:\\DEDERIZAVOD\\RERUDU32.ini", kind)) {
            GTEST_SKIP() << "no FIFO or link to /dev/zero can be made here";
        }
        ChildResult child;
        const auto start = std::chrono::steady_clock::now();
        const std::string result = RunHostCopy(
            HostProgramFile(), "tavhostile", "bin",
            std::filesystem::path(HostProgramFile()).filename().string(), "load", &child, 20000);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_FALSE(child.timedOut);
        EXPECT_EQ(child.exitCode, 0);
        EXPECT_EQ(result, "loaded\n");
        // A host with the library loaded is a few megabytes; reading /dev/zero is gigabytes.
        EXPECT_GT(child.peakMemoryBytes, 0u);
        EXPECT_LT(child.peakMemoryBytes, 64u << 20);
        EXPECT_TRUE(DailyLogs().empty());
        testsupport::RemoveHostileFile("C:\\DEDERIZAVOD\\RERUDU32.ini");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

TEST_F(Logging, ConnectAndDisconnectLinesDecodeToTheirText) {
    ASSERT_NO_FATAL_FAILURE(StartVci());
    const std::string settings = "[LOG]\r\nSET=1\r\n";
    LoadWith(&settings);
    J2534_U32 deviceId = 0;
    J2534_U32 channelId = 0;
    ASSERT_EQ(api_.Open(nullptr, &deviceId), STATUS_NOERROR);
    ASSERT_EQ(api_.Connect(deviceId, ISO15765, 0x800, 500000, &channelId), STATUS_NOERROR);
    ASSERT_EQ(api_.Disconnect(channelId), STATUS_NOERROR);
    // The line is written whatever the status, also for an argument the core refuses.
    EXPECT_EQ(api_.Disconnect(11), ERR_INVALID_CHANNEL_ID);
    ASSERT_EQ(api_.Close(deviceId), STATUS_NOERROR);
    Unload();

    const auto logs = DailyLogs();
    ASSERT_EQ(logs.size(), 1u);
    const std::string text = Descrambled(logs[0]);
    const std::regex expected(
        "^\\[\\d\\d\\.\\d\\d\\d\\] J2534 Start [^\n]*\n"
        "\\[\\d\\d\\.\\d\\d\\d\\] PassThruConnect ProtocolID\\[00000006\\] , BaudRate\\[500000\\] "
        ", Flags\\[00000800\\] , ChannelID\\[1\\]\n"
        "\\[\\d\\d\\.\\d\\d\\d\\] PassThruDisconnect ChannelID\\[1\\]\n"
        "\\[\\d\\d\\.\\d\\d\\d\\] PassThruDisconnect ChannelID\\[11\\]\n$");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

} // namespace
} // namespace apitest
