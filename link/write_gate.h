// The link's rule that no read starts while a frame is being written, kept without a spin:
// the writer marks its write, and signals its end only when the reader is waiting for it, so
// a write that nobody waits for costs no system call.
#pragma once

#include "os/event.h"

#include <atomic>
#include <cstdint>

class WriteGate {
public:
    // The writer, around each frame.
    void Begin() { state_.store(kWriting); }
    void End() {
        if (state_.exchange(kIdle) == kAwaited) {
            ended_.set();
        }
    }
    bool Busy() const { return state_.load() != kIdle; }

    // The reader: waits until the write in progress ends, at most timeout_ms; at once when
    // none is. May return early (a signal left by an earlier wait that timed out, or Wake):
    // the caller looks at Busy again.
    void AwaitEnd(uint32_t timeout_ms) {
        uint32_t seen = kWriting;
        if (state_.compare_exchange_strong(seen, kAwaited) || seen == kAwaited) {
            ended_.wait(timeout_ms);
        }
    }
    // Ends a wait at once (the link lets its reader go).
    void Wake() { ended_.set(); }

private:
    static constexpr uint32_t kIdle = 0;
    static constexpr uint32_t kWriting = 1;
    static constexpr uint32_t kAwaited = 2; // writing, and the reader waits for the end
    std::atomic<uint32_t> state_{kIdle};
    os::Event ended_{false, false};
};
