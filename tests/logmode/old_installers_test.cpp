#include "logmode/old_installers.h"

#include "os/clock.h"
#include "tests/logmode/support/test_root.h"

#include <gtest/gtest.h>

namespace {

using testnet::ScopedTestRoot;

constexpr char kFolder[] = "C:\\DEDERIZAVOD\\UpdateFile";
constexpr int64_t kDayMs = 86400LL * 1000;

// The files are created now; "now" is moved forward instead, since a file's creation time cannot
// be set back.
TEST(OldInstallersTest, DeletesOnlyExeFilesOlderThanThirtyDays) {
    ScopedTestRoot root;
    const std::string folder = kFolder;
    ScopedTestRoot::WriteFile(folder + "\\old.exe", "x");
    ScopedTestRoot::WriteFile(folder + "\\OLD2.EXE", "x");
    ScopedTestRoot::WriteFile(folder + "\\notes.txt", "x");
    ScopedTestRoot::WriteFile(folder + "\\folder.exe\\inner.txt", "x");
    const int64_t now = os::unix_time_ms();

    EXPECT_EQ(logmode::DeleteOldInstallers(folder, now + 29 * kDayMs), 0);
    EXPECT_TRUE(ScopedTestRoot::Exists(folder + "\\old.exe"));

    EXPECT_EQ(logmode::DeleteOldInstallers(folder, now + 31 * kDayMs), 2);
    EXPECT_FALSE(ScopedTestRoot::Exists(folder + "\\old.exe"));
    EXPECT_FALSE(ScopedTestRoot::Exists(folder + "\\OLD2.EXE"));
    EXPECT_TRUE(ScopedTestRoot::Exists(folder + "\\notes.txt"));
    EXPECT_TRUE(ScopedTestRoot::Exists(folder + "\\folder.exe\\inner.txt"));
}

TEST(OldInstallersTest, MissingFolderIsNothingToDo) {
    ScopedTestRoot root;
    EXPECT_EQ(logmode::DeleteOldInstallers(kFolder, os::unix_time_ms() + 365 * kDayMs), 0);
}

} // namespace
