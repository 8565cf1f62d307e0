// The Linux INI writer changes only the line of its key and keeps every other byte of the
// file (Windows does the same; Wine rewrites the whole file, so these run on Linux only).
#include "os/file.h"
#include "os/ini.h"
#include "os/paths.h"
#include "support/scratch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

namespace {

class IniWriter : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
    ostest::Scratch scratch_;
};

TEST_F(IniWriter, ChangesOnlyWhatItWrites) {
    struct Case {
        const char* what;
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    };
    const Case cases[] = {
        {"comments, blank lines and LF endings stay",
         "; note\n[LOG]\nSET=0\n\n[UPDATE]\nSERVER = a\n", "LOG", "SET", "1",
         "; note\n[LOG]\nSET=1\n\n[UPDATE]\nSERVER = a\n"},
        {"new key after the last line of its section, before the blank line",
         "[LOG]\r\nSET=0\r\n\r\n[UPDATE]\r\nX=1\r\n", "log", "NEW", "x",
         "[LOG]\r\nSET=0\r\nNEW=x\r\n\r\n[UPDATE]\r\nX=1\r\n"},
        {"new key in the last section", "[A]\r\n[B]\r\nX=1\r\n", "B", "Y", "2",
         "[A]\r\n[B]\r\nX=1\r\nY=2\r\n"},
        {"new key under a header that ends the file", "[A]", "A", "X", "1", "[A]\r\nX=1\r\n"},
        {"new section after a last line without line end", "[LOG]\nSET=0", "UPDATE", "SERVER", "h",
         "[LOG]\nSET=0\r\n[UPDATE]\r\nSERVER=h\r\n"},
        {"the file's spelling of the key stays, its blanks go", "[log]\r\n  Set = 0 \r\nB=1\r\n",
         "LOG", "SET", "1", "[log]\r\nSet=1\r\nB=1\r\n"},
        {"a last key line without line end gets one", "[LOG]\r\nSET=0", "LOG", "SET", "1",
         "[LOG]\r\nSET=1\r\n"},
        {"the byte-order mark stays", "\xEF\xBB\xBF[LOG]\r\nSET=0\r\n", "LOG", "SET", "1",
         "\xEF\xBB\xBF[LOG]\r\nSET=1\r\n"},
        {"the same key in a later section is not touched", "[A]\r\n[B]\r\nK=1\r\n", "A", "K", "2",
         "[A]\r\nK=2\r\n[B]\r\nK=1\r\n"},
        {"a key is deleted with its line", "[A]\r\nX=1\r\nY=2\r\n", "A", "X", nullptr,
         "[A]\r\nY=2\r\n"},
        {"a section is deleted up to the next one", "; top\r\n[A]\r\nX=1\r\n[B]\r\nY=2\r\n", "A",
         nullptr, nullptr, "; top\r\n[B]\r\nY=2\r\n"},
    };
    const std::string path = scratch_.path("w.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(os::write_file(path.c_str(), c.before));
        ASSERT_TRUE(os::ini_write_string(path.c_str(), c.section, c.key, c.value));
        std::string after;
        ASSERT_TRUE(os::read_file(path.c_str(), &after));
        EXPECT_EQ(after, c.after);
    }
}

// A line break in a name or value would make lines of its own: keys nobody wrote.
TEST_F(IniWriter, RefusesLineBreaksAndLeavesTheFileAlone) {
    const std::string path = scratch_.path("w.ini");
    const std::string before = "[PROXY]\r\nHOST=a\r\n";
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"PROXY", "HOST", "b\r\n[LOG]\r\nSET=1"},
        {"PROXY", "HOST", "b\nSET=1"},
        {"PROXY", "HOST\r\nX", "1"},
        {"PRO\nXY", "HOST", "1"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(os::write_file(path.c_str(), before));
        EXPECT_FALSE(os::ini_write_string(path.c_str(), c.section, c.key, c.value));
        std::string after;
        ASSERT_TRUE(os::read_file(path.c_str(), &after));
        EXPECT_EQ(after, before);
    }
}

TEST_F(IniWriter, WritesFromTwoThreadsLoseNothing) {
    const std::string path = scratch_.path("busy.ini");
    constexpr int kKeys = 40;
    auto writer = [&path](const char* section) {
        for (int i = 0; i < kKeys; ++i) {
            const std::string key = "K" + std::to_string(i);
            os::ini_write_string(path.c_str(), section, key.c_str(), std::to_string(i).c_str());
        }
    };
    std::thread a(writer, "A");
    std::thread b(writer, "B");
    a.join();
    b.join();
    for (const char* section : {"A", "B"}) {
        for (int i = 0; i < kKeys; ++i) {
            const std::string key = "K" + std::to_string(i);
            EXPECT_EQ(os::ini_read_int(path.c_str(), section, key.c_str(), -1), i)
                << section << "/" << key;
        }
    }
}

TEST_F(IniWriter, FileKeepsItsPermissions) {
    const std::string path = scratch_.path("mode.ini");
    ASSERT_TRUE(os::write_file(path.c_str(), "[A]\r\n"));
    const std::string native = os::native_path(path);
    ASSERT_EQ(chmod(native.c_str(), 0600), 0);
    ASSERT_TRUE(os::ini_write_string(path.c_str(), "A", "X", "1"));
    struct stat st;
    ASSERT_EQ(stat(native.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace
