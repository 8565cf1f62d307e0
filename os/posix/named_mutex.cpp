// Machine-wide named mutex on POSIX: <root>/run/<name>.lock, held with a shared flock by every
// process that has the mutex. Whether anyone holds it shows as a failing exclusive lock.
#include "os/mutex.h"
#include "os/paths.h"
#include "os/thread.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace os {

namespace {

constexpr int kLockAttempts = 50; // with kLockRetryMs: gives up after about 100 ms
constexpr uint32_t kLockRetryMs = 2;

// The name without its namespace prefix; separators would name folders, so they become '_'.
std::string lock_file_name(const char* name) {
    std::string n = name != nullptr ? name : "";
    for (const char* prefix : {"Global\\", "Local\\"}) {
        const std::string p = prefix;
        if (n.compare(0, p.size(), p) == 0) {
            n.erase(0, p.size());
            break;
        }
    }
    for (char& c : n) {
        if (c == '/' || c == '\\') {
            c = '_';
        }
    }
    return n + ".lock";
}

std::string run_dir() {
    return root_dir() + "/run";
}

int open_lock_file(const std::string& path, int flags) {
    for (;;) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EINTR) {
            return fd;
        }
    }
}

int flock_retrying(int fd, int op) {
    int rc;
    do {
        rc = flock(fd, op);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

} // namespace

NamedMutex* NamedMutex::create(const char* name, bool* already_existed) {
    if (already_existed != nullptr) {
        *already_existed = false;
    }
    if (name == nullptr || name[0] == '\0') {
        return nullptr;
    }
    const std::string root = root_dir();
    ::mkdir(root.c_str(), 0755);
    ::mkdir(run_dir().c_str(), 0755);
    const int fd = open_lock_file(run_dir() + "/" + lock_file_name(name), O_RDWR | O_CREAT);
    if (fd < 0) {
        return nullptr;
    }
    // Holding it alone for a moment tells whether another holder exists; then share it.
    bool existed = flock_retrying(fd, LOCK_EX | LOCK_NB) != 0;
    bool held = false;
    for (int i = 0; i < kLockAttempts && !held; ++i) {
        // Only fails while some other process briefly holds it alone (its own check).
        held = flock_retrying(fd, LOCK_SH | LOCK_NB) == 0;
        if (!held) {
            sleep_ms(kLockRetryMs);
        }
    }
    if (!held) {
        ::close(fd);
        return nullptr;
    }
    if (already_existed != nullptr) {
        *already_existed = existed;
    }
    auto* m = new NamedMutex();
    m->fd_ = fd;
    return m;
}

void NamedMutex::close() {
    if (fd_ >= 0) {
        // The file stays: removing it could split holders between two files of one name.
        ::close(fd_);
        fd_ = -1;
    }
    delete this;
}

bool NamedMutex::exists(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    const int fd = open_lock_file(run_dir() + "/" + lock_file_name(name), O_RDONLY);
    if (fd < 0) {
        return false; // never created on this machine
    }
    const bool held = flock_retrying(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

} // namespace os
