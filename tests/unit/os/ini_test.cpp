// INI files read and written as Windows' profile functions do. These run on both backends, so
// on Windows they also check our expectations against the platform's own functions.
#include "ini_expected_bytes.h"
#include "ini_sequence.h"
#include "os/file.h"
#include "os/ini.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each test works on INI files in its own Scratch. If that is not ready, the fatal failure in
// SetUp keeps the test body from running.
class Ini : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
    ostest::Scratch scratch_;
};

// None of the integers stored in these tests is 42, so getting 42 back means that the default was
// used and not a parsed value.
constexpr int kDefault = 42;

// Each row holds the answers of both readers for the same key, because they can differ: an empty
// value is "" as a string but the default as a number.
struct ReadCase {
    const char* section;
    const char* key;
    const char* text; // expected string ("<d>" = the default came back)
    int number;       // expected integer
};

// The array arrives as a pointer, so its length has to be passed along. Each row is read once as a
// string and once as an integer, and the trace names the section and key that failed.
void check_reads(const std::string& path, const ReadCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const ReadCase& c = cases[i];
        SCOPED_TRACE(testing::Message() << "[" << c.section << "] " << c.key);
        EXPECT_EQ(os::ini_read_string(path.c_str(), c.section, c.key, "<d>"), c.text);
        EXPECT_EQ(os::ini_read_int(path.c_str(), c.section, c.key, kDefault), c.number);
    }
}

TEST_F(Ini, ReadsValuesAsWindowsDoes) {
    const std::string path = scratch_.path("read.ini");
    // SET occurs twice in [LOG] and once more in [Other]. This checks both that the first of equal
    // keys wins and that a search stays inside its section.
    ASSERT_TRUE(os::write_file(path.c_str(), "; settings\r\n"
                                             "[LOG]\r\n"
                                             "SET=1\r\n"
                                             "NUM=12abc\r\n"
                                             "NEG=-5\r\n"
                                             "PLUS=+7\r\n"
                                             "  SPACED  =   7   \r\n"
                                             "WORD=abc\r\n"
                                             "EMPTY=\r\n"
                                             "QUOTED=\"12\"\r\n"
                                             "SINGLE='x y'\r\n"
                                             "TEXT=  two words  \r\n"
                                             "SET=2\r\n"
                                             "\r\n"
                                             "[Other]\r\n"
                                             "SET=9\r\n"));
    // Blanks around names and values are dropped, in the file and in the names asked for: "
    // SPACED  =   7   " is found as SPACED with the value "7". The integer reader takes a sign and
    // the leading digits, so "12abc" gives 12. A value with no digits gives 0, while an empty or
    // missing one gives the default.
    const ReadCase cases[] = {
        {"LOG", "SET", "1", 1}, // the first of two equal keys
        {"log", "set", "1", 1}, // names without regard to case
        {" LOG ", " SET ", "1", 1},
        {"LOG", "NUM", "12abc", 12}, // leading digits only
        {"LOG", "NEG", "-5", -5},
        {"LOG", "PLUS", "+7", 7},
        {"LOG", "SPACED", "7", 7},
        {"LOG", "WORD", "abc", 0}, // present without digits: zero, not the default
        {"LOG", "EMPTY", "", kDefault},
        {"LOG", "QUOTED", "12", 12}, // one pair of quotes is dropped
        {"LOG", "SINGLE", "x y", 0},
        {"LOG", "TEXT", "two words", 0},
        {"LOG", "MISSING", "<d>", kDefault},
        {"MISSING", "SET", "<d>", kDefault},
        {"OTHER", "SET", "9", 9},
        {"settings", "SET", "<d>", kDefault}, // a comment is no section
    };
    check_reads(path, cases, std::size(cases));
}

TEST_F(Ini, ReadsLfOnlyFilesAndAByteOrderMark) {
    struct FileCase {
        const char* name;
        const char* content;
    };
    const FileCase files[] = {
        {"lf.ini", "[A]\nX=5\n[LOG]\nSET=1\n"},
        {"bom.ini", "\xEF\xBB\xBF[LOG]\r\nSET=1\r\n"},
        {"bom_lf.ini", "\xEF\xBB\xBF[LOG]\nSET=1"}, // and no line end at the end
    };
    for (const FileCase& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = scratch_.path(f.name);
        ASSERT_TRUE(os::write_file(path.c_str(), f.content));
        // A byte order mark sits directly before "[LOG]". If it were taken as part of that line,
        // the section would not be found and SET would come back as the default.
        const ReadCase cases[] = {{"LOG", "SET", "1", 1}, {"LOG", "X", "<d>", kDefault}};
        check_reads(path, cases, std::size(cases));
    }
}

TEST_F(Ini, MissingFileGivesTheDefault) {
    const std::string path = scratch_.path("none.ini");
    // A negative default must come back with its sign.
    EXPECT_EQ(os::ini_read_int(path.c_str(), "LOG", "SET", -3), -3);
    EXPECT_EQ(os::ini_read_string(path.c_str(), "LOG", "SET", "dflt"), "dflt");
    // Windows drops trailing spaces of the default.
    EXPECT_EQ(os::ini_read_string(path.c_str(), "LOG", "SET", "dflt  "), "dflt");
}

TEST_F(Ini, WritingIntoAMissingFolderFails) {
    const std::string path = scratch_.path("nofolder\\x.ini");
    EXPECT_FALSE(os::ini_write_string(path.c_str(), "LOG", "SET", "1"));
    // The failed write must not leave the folder behind as a side effect.
    EXPECT_FALSE(os::directory_exists(scratch_.path("nofolder").c_str()));
}

TEST_F(Ini, WrittenValuesReadBack) {
    const std::string path = scratch_.path("rt.ini");
    ASSERT_TRUE(os::ini_write_string(path.c_str(), "LOG", "SET", "1"));
    ASSERT_TRUE(os::ini_write_string(path.c_str(), "PROXY", "HOST", "proxy.example.test"));
    ASSERT_TRUE(os::ini_write_string(path.c_str(), "PROXY", "PORT", "8080"));
    // Overwrites a key of the first section after a second section has been added. The 0 read
    // below is neither the old value nor the default, so it shows that the replacement was found.
    ASSERT_TRUE(os::ini_write_string(path.c_str(), "LOG", "SET", "0"));
    EXPECT_EQ(os::ini_read_int(path.c_str(), "LOG", "SET", kDefault), 0);
    EXPECT_EQ(os::ini_read_string(path.c_str(), "PROXY", "HOST", ""), "proxy.example.test");
    EXPECT_EQ(os::ini_read_int(path.c_str(), "PROXY", "PORT", kDefault), 8080);
}

TEST_F(Ini, DeletingAKeyOrASection) {
    const std::string path = scratch_.path("del.ini");
    ASSERT_TRUE(os::ini_write_string(path.c_str(), "A", "X", "1"));
    ASSERT_TRUE(os::ini_write_string(path.c_str(), "A", "Y", "2"));
    ASSERT_TRUE(os::ini_write_string(path.c_str(), "B", "Z", "3"));
    // A null value removes the key. Y in the same section must survive.
    ASSERT_TRUE(os::ini_write_string(path.c_str(), "A", "X", nullptr));
    EXPECT_EQ(os::ini_read_string(path.c_str(), "A", "X", "<d>"), "<d>");
    EXPECT_EQ(os::ini_read_string(path.c_str(), "A", "Y", "<d>"), "2");
    // A null key removes the whole section with all its keys, here named in the other case.
    // Section B must stay as it was.
    ASSERT_TRUE(os::ini_write_string(path.c_str(), "a", nullptr, nullptr));
    EXPECT_EQ(os::ini_read_string(path.c_str(), "A", "Y", "<d>"), "<d>");
    EXPECT_EQ(os::ini_read_string(path.c_str(), "B", "Z", "<d>"), "3");
}

// The fixed sequence gives, byte for byte, what Windows' WritePrivateProfileStringA writes.
TEST_F(Ini, SequenceWritesTheBytesWindowsWrites) {
    const std::string path = scratch_.path("seq.ini");
    // The order of the writes matters, because later entries overwrite earlier ones and add keys
    // to existing sections. The loop stops at the first write that fails and names its section and
    // key.
    for (const ostest::IniWrite& w : ostest::kIniSequence) {
        ASSERT_TRUE(os::ini_write_string(path.c_str(), w.section, w.key, w.value))
            << w.section << "/" << w.key;
    }
    std::string written;
    ASSERT_TRUE(os::read_file(path.c_str(), &written));
    // The string is built from a pointer and a length, so the bytes need no terminator. sizeof
    // gives the byte count only as long as kIniExpectedBytes is an array and not a pointer.
    const std::string expected(reinterpret_cast<const char*>(kIniExpectedBytes),
                               sizeof kIniExpectedBytes);
    // Comparing raw bytes also covers what reading back would hide, such as line ends, the order
    // of keys and blanks around values.
    EXPECT_EQ(written, expected);
}

// The file is laid down with write_file and not with ini_write_string, so this checks the readers
// alone, whatever the INI writer does.
TEST_F(Ini, ExpectedFileReadsAsTheSequenceWroteIt) {
    const std::string path = scratch_.path("expected.ini");
    ASSERT_TRUE(
        os::write_file(path.c_str(), std::string(reinterpret_cast<const char*>(kIniExpectedBytes),
                                                 sizeof kIniExpectedBytes)));
    for (const ostest::IniValue& v : ostest::kIniSequenceValues) {
        SCOPED_TRACE(testing::Message() << v.section << "/" << v.key);
        EXPECT_EQ(os::ini_read_string(path.c_str(), v.section, v.key, "<d>"), v.value);
    }
    // The sequence sets SET to 1 and then 0, and LEVEL to 2 and then 3 under the names "log" and
    // "Level". The last write must win, and names must match in either case.
    EXPECT_EQ(os::ini_read_int(path.c_str(), "log", "set", kDefault), 0);
    EXPECT_EQ(os::ini_read_int(path.c_str(), "LOG", "LEVEL", kDefault), 3);
    EXPECT_EQ(os::ini_read_int(path.c_str(), "UPDATE", "PORT", kDefault), 80);
}

} // namespace
