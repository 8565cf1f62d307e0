// Windows-only file behaviour: appends from two handles, creation times kept by the platform.
#include "os/file.h"
#include "support/scratch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>

namespace {

class Win32File : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()) << dir_.dir(); }
    ostest::Scratch dir_;
};

TEST_F(Win32File, TwoAppendingHandlesLoseNothing) {
    // Two writers of the same daily file (two host processes) each opened it at its old end;
    // their lines must follow each other, not overwrite each other.
    const std::string path = dir_.path("Log_20261218.txt");
    ASSERT_TRUE(os::write_file(path.c_str(), "old\n"));
    os::File a;
    os::File b;
    ASSERT_TRUE(a.open_append(path.c_str(), os::FileShare::ReadWrite));
    ASSERT_TRUE(b.open_append(path.c_str(), os::FileShare::ReadWrite));
    EXPECT_EQ(a.size(), 4);
    ASSERT_TRUE(a.write("a1\n", 3));
    ASSERT_TRUE(b.write("b1\n", 3));
    ASSERT_TRUE(a.write("a2\n", 3));
    ASSERT_TRUE(a.flush());
    ASSERT_TRUE(b.flush());
    EXPECT_EQ(b.size(), 13);
    a.close();
    b.close();
    std::string content;
    ASSERT_TRUE(os::read_file(path.c_str(), &content));
    EXPECT_EQ(content, "old\na1\nb1\na2\n");
}

// A FILETIME for a whole millisecond count since 1970, built here independently of the backend.
FILETIME filetime_of(int64_t unix_ms) {
    ULARGE_INTEGER u;
    u.QuadPart = static_cast<ULONGLONG>(unix_ms) * 10000ULL + 116444736000000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = u.LowPart;
    ft.dwHighDateTime = u.HighPart;
    return ft;
}

bool same_filetime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

TEST_F(Win32File, FindFilesReportsTheCreationTime) {
    constexpr int64_t kDay = 24LL * 3600 * 1000;
    // A fixed instant (2026-12-18 12:00:00.250 UTC) so the expected numbers are plain.
    constexpr int64_t kNow = 1797595200250LL;
    struct Case {
        const char* name;
        int64_t created;
        int64_t written;
    };
    // The access time (3 days ago) differs from both others in every case.
    const Case cases[] = {
        {"Log_20261128.txt", kNow - 20 * kDay, kNow - 20 * kDay}, // an old log, untouched since
        {"Log_20261201.txt", kNow - 20 * kDay, kNow - 7 * kDay},  // written to later
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ostest::Scratch dir;
        ASSERT_TRUE(dir.ok());
        HANDLE h = CreateFileA(dir.path(k.name).c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0,
                               nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        const FILETIME c = filetime_of(k.created);
        const FILETIME a = filetime_of(kNow - 3 * kDay);
        const FILETIME w = filetime_of(k.written);
        ASSERT_TRUE(SetFileTime(h, &c, &a, &w));
        FILETIME got_c;
        FILETIME got_a;
        FILETIME got_w;
        ASSERT_TRUE(GetFileTime(h, &got_c, &got_a, &got_w));
        CloseHandle(h);
        // Windows keeps the creation time it is given. Wine on Linux keeps none of its own
        // and reports the modification time in its place. Either way find_files must report
        // what the platform holds as the creation time, never the access time.
        int64_t expected = 0;
        if (same_filetime(got_c, c)) {
            expected = k.created;
        } else if (same_filetime(got_c, w)) {
            expected = k.written;
        } else {
            FAIL() << "the platform kept neither time it was given";
        }
        ASSERT_TRUE(CreateDirectoryA(dir.path("sub").c_str(), nullptr));

        auto entries = os::find_files(dir.path("*").c_str());
        std::sort(entries.begin(), entries.end(),
                  [](const os::DirEntry& l, const os::DirEntry& r) { return l.name < r.name; });
        ASSERT_EQ(entries.size(), 2u); // no "." or ".."
        EXPECT_EQ(entries[0].name, k.name);
        EXPECT_FALSE(entries[0].is_directory);
        EXPECT_EQ(entries[0].creation_unix_ms, expected);
        EXPECT_EQ(entries[1].name, "sub");
        EXPECT_TRUE(entries[1].is_directory);
    }
}

} // namespace
