// The errno of a failed file call as a FileError, and real devices whose writes fail.
#include "os/file.h"
#include "os/posix/file_error.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace {

TEST(PosixFileError, ErrnoTable) {
    struct Case {
        int err;
        os::FileError error;
    };
    const Case cases[] = {
        {0, os::FileError::None},
        {EIO, os::FileError::NotReady},
        {ENOMEDIUM, os::FileError::NotReady},
        {ENXIO, os::FileError::NotReady},
        {ENODEV, os::FileError::NotReady},
        {ENOENT, os::FileError::PathNotFound},
        {ENOTDIR, os::FileError::PathNotFound},
        {ENOSPC, os::FileError::Other},
        {EDQUOT, os::FileError::Other},
        {EACCES, os::FileError::Other},
        {EROFS, os::FileError::Other},
        {EWOULDBLOCK, os::FileError::Other},
        {EISDIR, os::FileError::Other},
        {EBADF, os::FileError::Other},
        {EINVAL, os::FileError::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(os::posix::file_error_from_errno(c.err), c.error);
    }
}

// Devices every Linux has whose writes fail for real: /dev/full is a full disk, and
// /proc/self/mem at offset 0 (never mapped) gives the EIO of a disk that stops answering.
TEST(PosixFileError, RealWriteFailures) {
    struct Case {
        const char* path;
        os::FileError error;
    };
    const Case cases[] = {
        {"/dev/full", os::FileError::Other},
        {"/proc/self/mem", os::FileError::NotReady},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        os::File f;
        ASSERT_TRUE(f.open_append(c.path, os::FileShare::None));
        EXPECT_EQ(f.last_error(), os::FileError::None);
        EXPECT_FALSE(f.write("abc", 3));
        EXPECT_EQ(f.last_error(), c.error);
    }
}

TEST(PosixFileError, AFileInPlaceOfAFolderIsAPathNotFound) {
    ostest::Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    ASSERT_TRUE(os::write_file(scratch.path("plain").c_str(), "x"));
    os::File f;
    EXPECT_FALSE(f.open_append(scratch.path("plain\\inner.bin").c_str(), os::FileShare::None));
    EXPECT_EQ(f.last_error(), os::FileError::PathNotFound);
}

// A file size limit cuts a write short for real: the first bytes land, the rest fails with
// EFBIG. The caller learns how many bytes went out.
TEST(PosixFileError, AWriteCutShortTellsHowMuchWentOut) {
    ostest::Scratch scratch;
    ASSERT_TRUE(scratch.ok());
    const std::string path = scratch.path("limited.bin");
    os::File f;
    ASSERT_TRUE(f.open_truncate(path.c_str()));
    size_t written = 99;
    ASSERT_TRUE(f.write("0123456789", 10, &written));
    EXPECT_EQ(written, 10u);

    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit limit = old_limit;
    limit.rlim_cur = 16;
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool ok = f.write("abcdefghijklmnopqrstuvwxyz", 26, &written);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(f.last_error(), os::FileError::Other);
    EXPECT_EQ(f.size(), 16);

    f.close();
    EXPECT_FALSE(f.write("x", 1, &written));
    EXPECT_EQ(written, 0u);
}

} // namespace
