// Threads of the library: started at a priority, waited for with a time-out.
#pragma once

#include <cstdint>

namespace os {

enum class ThreadPriority { Normal, Highest };

// Entry of a thread; its return value is the thread's exit code.
using ThreadFn = unsigned (*)(void* arg);

class Thread {
public:
    // Starts fn(arg) at the given priority. Returns nullptr when the thread could not be
    // created. On Windows the thread holds a reference on the module that contains fn and
    // ends with FreeLibraryAndExitThread, so an unload while it runs cannot crash the host.
    static Thread* start(ThreadFn fn, void* arg, ThreadPriority priority);

    // Waits up to timeout_ms (0xFFFFFFFF: no limit) for the thread to end. True when it has
    // ended. Linux: Highest asks for the lowest real-time priority, which an unprivileged
    // process is refused; the thread then runs at normal priority.
    bool wait(uint32_t timeout_ms);

    // True while the thread runs. Never blocks.
    bool running() const;

    // True when called on this thread itself, which must never wait for its own end.
    bool is_current() const;

    // Forgets the thread: an ended thread is reaped, a running one is detached and keeps
    // running on its own. The object is deleted; the caller must not use it again.
    void release();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

private:
    Thread() = default;
    ~Thread();
    struct Impl;
    Impl* impl_ = nullptr;
};

// Sleeps the calling thread for ms milliseconds (0 yields).
void sleep_ms(uint32_t ms);

// Milliseconds since an arbitrary start, wrapping at 2^32 like GetTickCount.
uint32_t tick_ms();

// Microseconds since an arbitrary start, for short bounded spins.
uint64_t tick_us();

} // namespace os
