// Files read as outside input: a FIFO or a link to /dev/zero in place of a file is refused at
// once by every read (an open for reading, a whole read, the INI readers), and a whole read
// stops at kMaxReadFileSize. Run on both backends (under Wine the host makes the FIFO).
#include "os/file.h"
#include "os/ini.h"
#include "support/scratch.h"
#include "tests/support/hostile_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using testsupport::Hostile;

class OutsideInput : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
    ostest::Scratch scratch_;
};

TEST_F(OutsideInput, FilesThatAreNoFilesAreRefusedAtOnce) {
    const std::string path = scratch_.path("RERUDU32.ini");
    for (const Hostile kind : {Hostile::Fifo, Hostile::ZeroLink}) {
        SCOPED_TRACE(testsupport::HostileName(kind));
        if (!testsupport::MakeHostileFile(path, kind)) {
            GTEST_SKIP() << "no FIFO or link to /dev/zero can be made here";
        }
        const auto start = std::chrono::steady_clock::now();
        os::File file;
        EXPECT_FALSE(file.open_read(path.c_str()));
        EXPECT_EQ(file.last_error(), os::FileError::Other);
        std::string content = "unchanged";
        EXPECT_FALSE(os::read_file(path.c_str(), &content));
        EXPECT_EQ(content, "unchanged");
        EXPECT_EQ(os::ini_read_int(path.c_str(), "LOG", "SET", 7), 7);
        EXPECT_EQ(os::ini_read_string(path.c_str(), "PROXY", "IP", "none "), "none");
        // Writers do not wait for a reader either (a FIFO's open then fails).
        os::File writer;
        (void)writer.open_append(path.c_str(), os::FileShare::ReadWrite);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        writer.close();
        testsupport::RemoveHostileFile(path);
    }
}

TEST_F(OutsideInput, WholeReadsStopAtTheLimit) {
    struct Case {
        size_t size;
        bool read;
    };
    const Case cases[] = {
        {0, true}, {os::kMaxReadFileSize, true}, {os::kMaxReadFileSize + 1, false}};
    const std::string path = scratch_.path("big.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string bytes = "[LOG]\r\nSET=1\r\n";
        bytes.resize(c.size, ' ');
        bytes.resize(c.size);
        ASSERT_TRUE(os::write_file(path.c_str(), bytes));
        std::string content;
        EXPECT_EQ(os::read_file(path.c_str(), &content), c.read);
        EXPECT_EQ(content.size(), c.read ? c.size : 0u);
        // A settings file beyond the limit reads as a missing one, on both backends.
        EXPECT_EQ(os::ini_read_int(path.c_str(), "LOG", "SET", 7), c.read && c.size > 0 ? 1 : 7);
    }
}

} // namespace
