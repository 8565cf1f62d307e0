// Creation times on Linux: the birth time where the file system keeps one, else the
// modification time. A file whose modification time is set back keeps its birth time.
#include "os/clock.h"
#include "os/file.h"
#include "os/paths.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace {

TEST(PosixCreationTime, BirthTimeElseModificationTime) {
    ostest::Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    const std::string path = scratch.path("Log_20200101.txt");
    const int64_t before = os::unix_time_ms();
    ASSERT_TRUE(os::write_file(path.c_str(), "x"));
    const std::string native = os::native_path(path);

    constexpr int64_t kOldSeconds = 1577836800; // 2020-01-01 00:00:00 UTC
    const timespec times[2] = {{kOldSeconds, 0}, {kOldSeconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, native.c_str(), times, 0), 0);

    struct statx sx;
    ASSERT_EQ(statx(AT_FDCWD, native.c_str(), 0, STATX_BTIME, &sx), 0);
    const bool has_birth_time = (sx.stx_mask & STATX_BTIME) != 0;

    const auto entries = os::find_files(path.c_str());
    ASSERT_EQ(entries.size(), 1u);
    if (has_birth_time) {
        EXPECT_GE(entries[0].creation_unix_ms, before - 2000);
        EXPECT_LE(entries[0].creation_unix_ms, os::unix_time_ms() + 2000);
    } else {
        EXPECT_EQ(entries[0].creation_unix_ms, kOldSeconds * 1000);
    }
}

} // namespace
