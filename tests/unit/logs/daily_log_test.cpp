#include "tests/unit/logs/logs_fixture.h"

#include <regex>
#include <set>

namespace {

const std::regex
    kStartLine(R"(\[\d{2}\.\d{3}\] J2534 Start (\d{4})\.(\d{2})\.(\d{2}) \[\d{1,2}:\d{1,2}\]\n)");

// "Log_20261218.txt" -> "2026.12.18", the date the start line must carry.
std::string DottedDateOf(const std::string& log_path) {
    const std::string digits = log_path.substr(log_path.size() - 12, 8);
    return digits.substr(0, 4) + "." + digits.substr(4, 2) + "." + digits.substr(6, 2);
}

using DailyLogTest = LogsTest;

TEST_F(DailyLogTest, ScramblingTwiceFromOffsetZeroGivesTheTextBack) {
    const std::string text = "[12.345] Write[1]:02 10 03 \n";
    const std::string once = Descramble(text, 0);
    EXPECT_NE(once, text);
    EXPECT_EQ(Descramble(once, 0), text);
}

TEST_F(DailyLogTest, KeyHidesEveryByteAndIsNoSimplePattern) {
    std::set<uint8_t> distinct(kScrambleKey.begin(), kScrambleKey.end());
    EXPECT_EQ(distinct.count(0), 0u) << "a zero key byte leaves text readable";
    EXPECT_GE(distinct.size(), 48u);
    int steps_of_one = 0;
    for (std::size_t i = 1; i < kScrambleKeySize; ++i) {
        steps_of_one += kScrambleKey[i] == static_cast<uint8_t>(kScrambleKey[i - 1] + 1);
    }
    EXPECT_LT(steps_of_one, 4);
}

// The first byte a load appends is scrambled with key[length mod 64] (a 130-byte log: key[2]),
// and the wrap from key[63] to key[0] happens where the file offset says.
TEST_F(DailyLogTest, AppendedBytesFollowTheFileOffset) {
    for (const std::size_t existing :
         {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{130}}) {
        SCOPED_TRACE("existing bytes: " + std::to_string(existing));
        const std::string path = TodayLogPath();
        const std::string old_content(existing, '\x5A');
        WriteAll(NativeOf(path), old_content);

        ASSERT_EQ(OpenDailyLog(), 1);
        ASSERT_EQ(DailyLogPath(), path);
        WriteDailyLogLine("[01.002] Write[1]:02 10 03 \n");
        CloseDailyLog();

        const std::string content = ReadAll(NativeOf(path));
        ASSERT_GT(content.size(), existing);
        EXPECT_EQ(content.substr(0, existing), old_content) << "old content must stay";
        EXPECT_EQ(static_cast<uint8_t>(content[existing]),
                  static_cast<uint8_t>('[' ^ kScrambleKey[existing % 64]));
        const auto lines = SplitLines(Descramble(content.substr(existing), existing));
        ASSERT_EQ(lines.size(), 2u);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[0], m, kStartLine)) << lines[0];
        EXPECT_EQ(m[1].str() + "." + m[2].str() + "." + m[3].str(), DottedDateOf(path));
        EXPECT_EQ(lines[1], "[01.002] Write[1]:02 10 03 \n");
    }
}

TEST_F(DailyLogTest, OpenFailsWhenTheFolderIsMissing) {
    std::error_code ec;
    fs::remove_all(NativeOf(kDailyLogFolder), ec);
    ASSERT_FALSE(fs::exists(NativeOf(kDailyLogFolder)));
    EXPECT_EQ(OpenDailyLog(), 0);
    EXPECT_EQ(DailyLogPath(), "");
    WriteDailyLogLine("lost\n");
    EXPECT_FALSE(fs::exists(NativeOf(kDailyLogFolder))) << "the folder is never created";
}

// Lines written while no log is open go nowhere, but the index moves on as for a failed
// write; no file appears.
TEST_F(DailyLogTest, WritingWithoutAnOpenLogCreatesNothingButAdvancesTheIndex) {
    const std::string path = TodayLogPath();
    ASSERT_EQ(OpenDailyLog(), 1);
    CloseDailyLog();
    const std::size_t start_line = ReadAll(NativeOf(path)).size();
    ASSERT_LT(start_line, kStartLineSize);
    EXPECT_EQ(DailyLogScrambleIndex(), start_line % 64);
    std::error_code ec;
    fs::remove(NativeOf(path), ec);

    WriteDailyLogLine(std::string(100, 'x').c_str());
    EXPECT_EQ(DailyLogScrambleIndex(), (start_line + 100) % 64);
    EXPECT_TRUE(fs::is_empty(NativeOf(kDailyLogFolder)));
}

TEST_F(DailyLogTest, ReopeningClosesTheFirstFileAndAppendsOneMoreStartLine) {
    const std::string path = TodayLogPath();
    ASSERT_EQ(OpenDailyLog(), 1);
    ASSERT_EQ(OpenDailyLog(), 1);
    WriteDailyLogLine("after\n");
    CloseDailyLog();
    const auto lines = SplitLines(Descramble(ReadAll(NativeOf(path)), 0));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[0], kStartLine)) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], kStartLine)) << lines[1];
    EXPECT_EQ(lines[2], "after\n");
}

} // namespace
