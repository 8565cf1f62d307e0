// Auto- and manual-reset events, and the wait that also wakes on the calling thread's
// window messages (Windows) so that a UI thread stays responsive while it waits.
#pragma once

#include <cstdint>

namespace os {

enum class WaitResult {
    Signaled, // the event was set (an auto-reset event is consumed by this wait)
    Timeout,  // the time ran out
    Input,    // a window message arrived for the calling thread (Windows only)
    Failed,   // the wait itself failed
};

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
public:
    // manual_reset: stays set until reset(); otherwise one waiter consumes each set().
    Event(bool manual_reset, bool initially_set);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();

    // Waits up to timeout_ms (kInfinite: no limit).
    WaitResult wait(uint32_t timeout_ms);

    // Waits for the event or for input to the calling thread's queue that arrives after the
    // thread last looked at its queue (a pump, a peek): messages left queued for the host's own
    // loop do not end the wait, so it sleeps between events. On POSIX there is no message
    // queue and this is wait().
    WaitResult wait_or_input(uint32_t timeout_ms);

    // The platform handle (HANDLE on Windows), for backends that wait on it themselves. On POSIX
    // there is no such handle: an opaque pointer that only identifies the event.
    void* native_handle() const;

private:
    struct Impl;
    Impl* impl_;
};

// Sleeps up to timeout_ms, or less when input arrives for the calling thread's queue after
// it last looked at it (as wait_or_input, with no event). True when input ended the sleep.
// On POSIX there is no message queue: a plain sleep, false.
bool wait_input(uint32_t timeout_ms);

enum class PumpResult {
    Done, // nothing of what the pump takes is left
    More, // the count was reached and more of it is queued
    Quit, // the quit message was taken
};

// Takes and dispatches up to max_messages window messages of the calling thread (those of
// its active window when it has one; the others stay queued for the host's own loop). Returns
// Quit when one of them was the quit message, which is consumed. On POSIX it does nothing and
// returns Done.
PumpResult pump_thread_messages(int max_messages);

} // namespace os
