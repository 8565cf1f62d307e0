#include "tests/unit/logs/logs_fixture.h"

#include "os/file.h"

#include <algorithm>

namespace {

constexpr int64_t kDay = 24LL * 60 * 60 * 1000;
constexpr const char kFolder[] = "C:\\DEDERIZAVOD";

// Files created now; the rule is shown by moving "now" instead of the files' ages.
class OldLogsTest : public LogsTest {
protected:
    void SetUp() override {
        LogsTest::SetUp();
        for (const char* name : {"Log_20261101.txt", "log_20261210.txt", "CATALOG_1.txt",
                                 "notes.txt", "LOG_20261101.dat"}) {
            WriteAll(NativeOf(kFolder) / name, "x");
        }
        fs::create_directory(NativeOf(kFolder) / "LOG_folder.txt");
    }

    std::vector<std::string> Remaining() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(NativeOf(kFolder))) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The creation time the OS layer reports for one file of the folder, 0 when not found.
    static int64_t CreationOf(const std::string& name) {
        for (const os::DirEntry& e : os::find_files("C:\\DEDERIZAVOD\\*")) {
            if (e.name == name) {
                return e.creation_unix_ms;
            }
        }
        return 0;
    }
};

TEST_F(OldLogsTest, DeletesOnlyLogFilesOlderThanTheAge) {
    using Names = std::vector<std::string>;
    const Names all{"CATALOG_1.txt",    "LOG_20261101.dat", "LOG_folder.txt",
                    "Log_20261101.txt", "log_20261210.txt", "notes.txt"};
    const Names kept_when_old{"LOG_20261101.dat", "LOG_folder.txt", "notes.txt"};
    EXPECT_EQ(Remaining(), all);

    struct Case {
        const char* what;
        int64_t now_shift;
        Names remaining;
    };
    const std::vector<Case> cases{
        {"14 days on: nothing is old enough", 14 * kDay, all},
        {"-1 days: nothing", -kDay, all},
        {"16 days on: LOG_ files of any case go, the rest stays", 16 * kDay, kept_when_old},
    };
    const int64_t now = os::unix_time_ms();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteOldLogsAt(kFolder, 15, now + c.now_shift);
        EXPECT_EQ(Remaining(), c.remaining);
    }
}

// Exactly 15 x 24 h old is not older than the limit; one millisecond more is.
TEST_F(OldLogsTest, TheLimitIsExactlyTheAgeInMilliseconds) {
    const int64_t created = CreationOf("Log_20261101.txt");
    ASSERT_GT(created, 0);
    DeleteOldLogsAt(kFolder, 15, created + 15 * kDay);
    EXPECT_TRUE(fs::exists(NativeOf(kFolder) / "Log_20261101.txt"));
    DeleteOldLogsAt(kFolder, 15, created + 15 * kDay + 1);
    EXPECT_FALSE(fs::exists(NativeOf(kFolder) / "Log_20261101.txt"));
}

TEST_F(OldLogsTest, MissingFolderIsNoError) {
    DeleteOldLogsAt("C:\\NO_SUCH_FOLDER", 15, os::unix_time_ms() + 100 * kDay);
    DeleteOldLogsAt(nullptr, 15, 0);
    DeleteOldLogs("C:\\NO_SUCH_FOLDER", 15);
    EXPECT_EQ(Remaining().size(), 6u);
}

// The real entry uses the real clock: files created now stay.
TEST_F(OldLogsTest, RealEntryKeepsNewFiles) {
    DeleteOldLogs(kFolder, 15);
    EXPECT_EQ(Remaining().size(), 6u);
}

} // namespace
