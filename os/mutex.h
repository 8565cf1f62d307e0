// Critical section: a non-recursive lock shared only inside the process.
#pragma once

#include <mutex>

namespace os {

// std::mutex is a critical section on both backends (mingw's posix model and glibc).
using CriticalSection = std::mutex;
using Lock = std::lock_guard<std::mutex>;

// Machine-wide named mutex: announces to other processes that one holds the library.
class NamedMutex {
public:
    // Creates (or opens, when another process created it) the mutex "name", asking for
    // ownership. Returns nullptr when it cannot be created. *already_existed tells whether
    // another process had it. On Linux the name without a "Global\" (or "Local\") prefix
    // becomes <root>/run/<name>.lock, held with a shared flock; a '/' or '\' left in the name
    // becomes '_', so the file stays in that folder. A creator that finds the lock held alone
    // by someone else for more than about 100 ms gets nullptr.
    static NamedMutex* create(const char* name, bool* already_existed);
    // Releases ownership and closes the mutex; the object is deleted.
    void close();

    // True when a mutex of that name exists anywhere on the machine (for tools and tests).
    // Linux: true while some process holds the lock file (a brief exclusive lock fails).
    static bool exists(const char* name);

private:
    NamedMutex() = default;
    ~NamedMutex() = default;
    // Each backend uses one of the two.
    [[maybe_unused]] void* handle_ = nullptr;
    [[maybe_unused]] int fd_ = -1;
};

} // namespace os
