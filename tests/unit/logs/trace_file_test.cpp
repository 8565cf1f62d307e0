#include "tests/unit/logs/logs_fixture.h"

#include "os/file.h"

#include <regex>

namespace {

using TraceFileTest = LogsTest;

constexpr const char kNotConnected[] = "          TAV2534DLL -> Device Not Connected \r\n";
constexpr std::size_t kPrefix = 10; // "mm:ss:mmm>"

TEST_F(TraceFileTest, LinesCarryMinuteSecondMillisecondAndAppend) {
    const os::LocalTime before = os::local_time();
    WriteTraceLine(kTraceFilePath, kNotConnected);
    WriteTraceLine(kTraceFilePath, kNotConnected);
    const os::LocalTime after = os::local_time();

    const std::string content = ReadAll(NativeOf(kTraceFilePath));
    const std::regex line(R"((\d{2}):(\d{2}):(\d{3})>          TAV2534DLL -> Device Not )"
                          R"(Connected \r\n)");
    ASSERT_EQ(content.size(), 2 * (kPrefix + sizeof kNotConnected - 1)) << content;
    for (const std::string& l : SplitLines(content)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        const int minute = std::stoi(m[1]);
        const int second = std::stoi(m[2]);
        const bool at_before = minute == before.minute && second == before.second;
        const bool at_after = minute == after.minute && second == after.second;
        EXPECT_TRUE(at_before || at_after) << "time of the line: " << l.substr(0, kPrefix);
        EXPECT_LT(std::stoi(m[3]), 1000);
    }
}

// The line is built in 1,024 bytes: at most 1,023 written, and a cut line keeps the
// caller's own line end so the next line starts on a line of its own.
TEST_F(TraceFileTest, LongTextsAreCutToTheLineBuffer) {
    const std::size_t room = kTraceLineSize - 1 - kPrefix; // text bytes that fit whole
    struct Case {
        std::string text;
        std::size_t written;
        std::string ends_with;
    };
    const std::vector<Case> cases{
        {std::string(room - 2, 'f') + "\r\n", kPrefix + room, std::string(room - 2, 'f') + "\r\n"},
        {std::string(room - 1, 'c') + "\r\n", kTraceLineSize - 1, "ccc\r\n"},
        {std::string(5000, 'c') + "\r\n", kTraceLineSize - 1, "ccc\r\n"},
        {std::string(5000, 'n') + "\n", kTraceLineSize - 1, "nnn\n"},
        {std::string(5000, 'z'), kTraceLineSize - 1, "zzz"},
        {"", kPrefix, ">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text of " + std::to_string(c.text.size()) + " bytes");
        std::error_code ec;
        fs::remove(NativeOf(kTraceFilePath), ec);
        WriteTraceLine(kTraceFilePath, c.text.c_str());
        const std::string content = ReadAll(NativeOf(kTraceFilePath));
        ASSERT_EQ(content.size(), c.written);
        EXPECT_EQ(content.substr(content.size() - c.ends_with.size()), c.ends_with);
        EXPECT_EQ(content.substr(kPrefix, 3), c.text.substr(0, 3));
    }
}

TEST_F(TraceFileTest, LineIsLostWhenTheFileCannotBeOpened) {
    // Another holder has the file open without sharing, as a colliding thread would.
    WriteTraceLine(kTraceFilePath, "first\r\n");
    {
        os::File holder;
        ASSERT_TRUE(holder.open_append(kTraceFilePath, os::FileShare::None));
        WriteTraceLine(kTraceFilePath, "lost\r\n");
    }
    const std::string content = ReadAll(NativeOf(kTraceFilePath));
    EXPECT_EQ(content.size(), kPrefix + 7) << content;
    EXPECT_EQ(content.find("lost"), std::string::npos);

    // A missing folder: nothing is created, nothing breaks.
    WriteTraceLine("C:\\TEMP\\no-such-folder\\TAV_J2534.log", "x\r\n");
    EXPECT_FALSE(fs::exists(NativeOf("C:\\TEMP\\no-such-folder")));
    WriteTraceLine(nullptr, "x\r\n");
}

} // namespace
