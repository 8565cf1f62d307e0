// Real creation times, set with the platform: the real entry DeleteOldLogs against the clock.
#include "tests/unit/logs/logs_fixture.h"

#include <windows.h>

namespace {

constexpr int64_t kDay = 24LL * 60 * 60 * 1000;

// Creates the file and sets its creation time (and last write time: Wine reports the
// creation time of a file from its Linux modification time) to age_ms ago.
bool CreateAged(const std::string& path, int64_t age_ms) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t;
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    t.QuadPart -= static_cast<ULONGLONG>(age_ms) * 10000u;
    FILETIME aged;
    aged.dwLowDateTime = t.LowPart;
    aged.dwHighDateTime = t.HighPart;
    const BOOL ok = SetFileTime(h, &aged, nullptr, &aged);
    CloseHandle(h);
    return ok != 0;
}

using OldLogsWin32Test = LogsTest;

TEST_F(OldLogsWin32Test, OnlyTheLogCreatedTwentyDaysAgoIsDeleted) {
    ASSERT_TRUE(CreateAged("C:\\DEDERIZAVOD\\Log_20261101.txt", 20 * kDay));
    ASSERT_TRUE(CreateAged("C:\\DEDERIZAVOD\\Log_20261210.txt", 7 * kDay));
    ASSERT_TRUE(CreateAged("C:\\DEDERIZAVOD\\notes.txt", 20 * kDay));

    DeleteOldLogs("C:\\DEDERIZAVOD", 15);

    EXPECT_FALSE(fs::exists("C:\\DEDERIZAVOD\\Log_20261101.txt"));
    EXPECT_TRUE(fs::exists("C:\\DEDERIZAVOD\\Log_20261210.txt"));
    EXPECT_TRUE(fs::exists("C:\\DEDERIZAVOD\\notes.txt"));
}

} // namespace
