// Events on POSIX: a flag under a mutex with a condition variable. There is no window-message
// queue, so the input-aware waits are the plain waits and the pump has nothing to do.
#include "os/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace os {

struct Event::Impl {
    std::mutex lock;
    std::condition_variable cv;
    bool manual_reset;
    bool is_set;
};

Event::Event(bool manual_reset, bool initially_set)
    : impl_(new Impl{{}, {}, manual_reset, initially_set}) {}

Event::~Event() {
    delete impl_;
}

void Event::set() {
    // Notified under the lock: a waiter that wakes may destroy the event at once, and by then
    // set() must be done with it (as SetEvent is when WaitForSingleObject returns).
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->is_set = true;
    // A manual-reset event releases every waiter; an auto-reset one is taken by one of them.
    if (impl_->manual_reset) {
        impl_->cv.notify_all();
    } else {
        impl_->cv.notify_one();
    }
}

void Event::reset() {
    std::lock_guard<std::mutex> g(impl_->lock);
    impl_->is_set = false;
}

WaitResult Event::wait(uint32_t timeout_ms) {
    std::unique_lock<std::mutex> g(impl_->lock);
    auto is_set = [this] { return impl_->is_set; };
    if (timeout_ms == kInfinite) {
        impl_->cv.wait(g, is_set);
    } else if (!impl_->cv.wait_for(g, std::chrono::milliseconds(timeout_ms), is_set)) {
        return WaitResult::Timeout;
    }
    if (!impl_->manual_reset) {
        impl_->is_set = false;
    }
    return WaitResult::Signaled;
}

WaitResult Event::wait_or_input(uint32_t timeout_ms) {
    return wait(timeout_ms);
}

void* Event::native_handle() const {
    return impl_;
}

bool wait_input(uint32_t timeout_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return false;
}

PumpResult pump_thread_messages(int max_messages) {
    return PumpResult::Done;
}

} // namespace os
