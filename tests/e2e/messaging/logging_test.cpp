// The daily log's lines of the messaging functions, as the log holds them once descrambled.
// These tests write C:\DEDERIZAVOD.
#include "logs/scramble_key.h"
#include "tests/e2e/messaging/messaging_fixture.h"

#include <fstream>
#include <regex>
#include <sstream>

namespace apitest {
namespace {

class MessagingLog : public LogFolderTest {
protected:
    void SetUp() override {
        LogFolderTest::SetUp();
        std::filesystem::create_directories(folder_);
    }
    // Loads the library with the daily log on. The settings go away at once: other test
    // processes of the machine load the library too and should not log into this file.
    void LoadLogging() {
        std::ofstream(folder_ / "RERUDU32.ini", std::ios::binary) << "[LOG]\r\nSET=1\r\n";
        Load();
        std::filesystem::remove(folder_ / "RERUDU32.ini");
    }

    // The lines of the one daily log, each without its "[ss.mmm] " time; a line without one
    // is marked "(no time)".
    std::vector<std::string> LogLines() {
        std::vector<std::string> lines;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            if (entry.path().filename().string().rfind("Log_", 0) != 0) {
                continue;
            }
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream buf;
            buf << in.rdbuf();
            std::string text = buf.str();
            XorWithScrambleKey(reinterpret_cast<uint8_t*>(text.data()), text.size(), 0);
            const std::regex time("^\\[\\d\\d\\.\\d\\d\\d\\] ");
            std::istringstream split(text);
            std::string line;
            while (std::getline(split, line)) {
                lines.push_back(std::regex_search(line, time) ? line.substr(9)
                                                              : "(no time) " + line);
            }
        }
        return lines;
    }

    // Runs the calls whose lines the test expects; the log is read afterwards.
    void Scenario() {
        ASSERT_NO_FATAL_FAILURE(LoadLogging());
        J2534_U32 deviceId = 0;
        J2534_U32 can = 0;
        J2534_U32 kline = 0;
        J2534_U32 fast = 0;
        ASSERT_EQ(api_.Open(nullptr, &deviceId), STATUS_NOERROR);
        // Raw CAN: written messages need no flow-control filter.
        ASSERT_EQ(api_.Connect(deviceId, CAN, 0, 500000, &can), STATUS_NOERROR);
        SCONFIG loopback{LOOPBACK, 1};
        SCONFIG_LIST config{1, &loopback};
        ASSERT_EQ(api_.Ioctl(can, SET_CONFIG, &config, nullptr), STATUS_NOERROR);

        PASSTHRU_MSG msgs[2] = {Msg(CAN, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00}),
                                Msg(CAN, {0x00, 0x00, 0x07, 0xDF, 0x01, 0x00})};
        J2534_U32 count = 2;
        ASSERT_EQ(api_.WriteMsgs(can, msgs, &count, 0), STATUS_NOERROR);
        PASSTHRU_MSG got[2];
        count = 2;
        ASSERT_EQ(api_.ReadMsgs(can, got, &count, 1000), STATUS_NOERROR);
        count = 1;
        ASSERT_EQ(api_.ReadMsgs(can, got, &count, 0), ERR_BUFFER_EMPTY) << "writes no line";

        J2534_U32 msgId = 0;
        PASSTHRU_MSG periodic = Msg(CAN, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x80});
        ASSERT_EQ(api_.StartPeriodicMsg(can, &periodic, &msgId, 1000), STATUS_NOERROR);
        ASSERT_EQ(api_.StopPeriodicMsg(can, msgId), STATUS_NOERROR);

        ASSERT_EQ(api_.Connect(deviceId, ISO9141, 0, 10400, &kline), STATUS_NOERROR);
        uint8_t address = 0x33;
        SBYTE_ARRAY in{1, &address};
        uint8_t keys[2] = {};
        SBYTE_ARRAY out{2, keys};
        ASSERT_EQ(api_.Ioctl(kline, FIVE_BAUD_INIT, &in, &out), STATUS_NOERROR);
        ASSERT_EQ(api_.Connect(deviceId, ISO14230, 0, 10400, &fast), STATUS_NOERROR);
        PASSTHRU_MSG request = Msg(ISO14230, {0xC1, 0x33, 0xF1, 0x81, 0x66});
        PASSTHRU_MSG response;
        ASSERT_EQ(api_.Ioctl(fast, FAST_INIT, &request, &response), STATUS_NOERROR);
        ASSERT_EQ(api_.Close(deviceId), STATUS_NOERROR);
        Unload();
    }
};

TEST_F(MessagingLog, MessageAndInitialisationLinesDecodeToTheirText) {
    const std::vector<std::string> expected = {
        "Write[1]:00 00 07 E0 3E 00 ",
        "Write[2]:00 00 07 DF 01 00 ",
        "Read[1]:00 00 07 E0 3E 00 ",
        "Read[2]:00 00 07 DF 01 00 ",
        "StartPeriodic[0]: 100000 00 07 E0 3E 80 ",
        "StopPeriodic[0]",
        "FIVE BAUD INIT:33 ",
        "FAST INIT:C1 33 F1 81 66 ",
    };
    ASSERT_NO_FATAL_FAILURE(StartVci());
    // Under Wine the log is machine-wide: a test process that loads the library while the
    // settings file exists logs into the same file, and the file then no longer decodes from
    // its start. Such a run is repeated (at most three runs in all).
    std::vector<std::string> messaging;
    for (int run = 0; run < 3; ++run) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored)) {
            std::filesystem::remove(entry.path(), ignored);
        }
        ASSERT_NO_FATAL_FAILURE(Scenario());
        messaging.clear();
        bool foreign = false;
        for (const std::string& line : LogLines()) {
            foreign = foreign || line.rfind("(no time)", 0) == 0;
            if (line.rfind("J2534 Start", 0) != 0 && line.rfind("PassThruConnect", 0) != 0) {
                messaging.push_back(line);
            }
        }
        if (!foreign && messaging == expected) {
            break;
        }
    }
    EXPECT_EQ(messaging, expected);
}

} // namespace
} // namespace apitest
