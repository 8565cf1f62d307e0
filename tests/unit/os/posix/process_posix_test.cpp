// What another process sees on Linux: files opened without sharing and the named mutex's lock
// file. The child is a fork that uses only plain system calls and reports by its exit code.
#include "os/file.h"
#include "os/mutex.h"
#include "os/paths.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

class OtherProcess : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
    ostest::Scratch scratch_;
};

// In a child process: 0 when an exclusive lock on path can be taken at once, 1 when someone
// holds the file, 2 when it cannot be opened.
int child_tries_exclusive_lock(const std::string& native) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            _exit(2);
        }
        _exit(flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST_F(OtherProcess, FileOpenedWithoutSharingIsHeldAgainstOthers) {
    const std::string path = scratch_.path("trace.log");
    const std::string native = os::native_path(path);
    struct Case {
        os::FileShare share;
        int child_sees;
    };
    const Case cases[] = {{os::FileShare::None, 1}, {os::FileShare::ReadWrite, 1}};
    for (const Case& c : cases) {
        os::File f;
        ASSERT_TRUE(f.open_append(path.c_str(), c.share));
        EXPECT_EQ(child_tries_exclusive_lock(native), c.child_sees);
        f.close();
        EXPECT_EQ(child_tries_exclusive_lock(native), 0);
    }
}

TEST_F(OtherProcess, SeesTheNamedMutexAsItsLockFile) {
    // The library's own name; DESIGN fixes where its lock file lives.
    const char* name = "Global\\TAV J2534 DLL Running";
    const std::string lock_file = os::root_dir() + "/run/TAV J2534 DLL Running.lock";
    bool existed = true;
    os::NamedMutex* m = os::NamedMutex::create(name, &existed);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(existed);
    EXPECT_EQ(child_tries_exclusive_lock(lock_file), 1);
    // A shared holder in another process is what a second loaded library is.
    const int fd = open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    m->close();
    EXPECT_EQ(child_tries_exclusive_lock(lock_file), 0);

    ASSERT_EQ(flock(fd, LOCK_SH | LOCK_NB), 0);
    EXPECT_TRUE(os::NamedMutex::exists(name));
    os::NamedMutex* second = os::NamedMutex::create(name, &existed);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(existed);
    second->close();
    close(fd);
    EXPECT_FALSE(os::NamedMutex::exists(name));
}

} // namespace
