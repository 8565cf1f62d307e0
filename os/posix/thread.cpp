// Threads on POSIX: a joinable pthread with an "ended" flag, so that a wait can time out.
#include "os/thread.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace os {

namespace {

// Shared by the Thread object and the running thread: release() may delete the object while
// the thread still runs, and the thread then still reports its end here.
struct ThreadState {
    std::mutex lock;
    std::condition_variable ended_cv;
    bool ended = false;
};

struct StartInfo {
    ThreadFn fn;
    void* arg;
    std::shared_ptr<ThreadState> state;
};

void* trampoline(void* param) {
    std::unique_ptr<StartInfo> info(static_cast<StartInfo*>(param));
    info->fn(info->arg);
    std::lock_guard<std::mutex> g(info->state->lock);
    info->state->ended = true;
    info->state->ended_cv.notify_all();
    return nullptr;
}

} // namespace

struct Thread::Impl {
    pthread_t handle{};
    std::shared_ptr<ThreadState> state;
    bool joined = false; // guarded by state->lock
};

Thread* Thread::start(ThreadFn fn, void* arg, ThreadPriority priority) {
    if (fn == nullptr) {
        return nullptr;
    }
    auto state = std::make_shared<ThreadState>();
    auto* info = new StartInfo{fn, arg, state};
    // A thread's policy is its own, as on Windows: a thread started by one of Highest
    // priority (the connect thread starts the reader) does not inherit it.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    sched_param normal{};
    pthread_attr_setschedparam(&attr, &normal);
    pthread_t handle{};
    const int created = pthread_create(&handle, &attr, trampoline, info);
    pthread_attr_destroy(&attr);
    if (created != 0) {
        delete info;
        return nullptr;
    }
    if (priority == ThreadPriority::Highest) {
        // The lowest real-time priority already runs before every normal thread. An
        // unprivileged process is refused (EPERM); the thread then keeps its normal priority.
        sched_param sp{};
        sp.sched_priority = sched_get_priority_min(SCHED_RR);
        pthread_setschedparam(handle, SCHED_RR, &sp);
    }
    auto* thread = new Thread();
    thread->impl_ = new Impl{handle, std::move(state), false};
    return thread;
}

bool Thread::wait(uint32_t timeout_ms) {
    std::unique_lock<std::mutex> g(impl_->state->lock);
    auto ended = [this] { return impl_->state->ended; };
    if (timeout_ms == 0xFFFFFFFFu) {
        impl_->state->ended_cv.wait(g, ended);
    } else if (!impl_->state->ended_cv.wait_for(g, std::chrono::milliseconds(timeout_ms), ended)) {
        return false;
    }
    if (!impl_->joined) {
        // The thread has only its return left to run, so this join is immediate.
        pthread_join(impl_->handle, nullptr);
        impl_->joined = true;
    }
    return true;
}

bool Thread::running() const {
    std::lock_guard<std::mutex> g(impl_->state->lock);
    return !impl_->state->ended;
}

bool Thread::is_current() const {
    return pthread_equal(pthread_self(), impl_->handle) != 0;
}

void Thread::release() {
    delete this;
}

Thread::~Thread() {
    if (impl_ == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> g(impl_->state->lock);
        if (!impl_->joined) {
            if (impl_->state->ended) {
                pthread_join(impl_->handle, nullptr);
            } else {
                // It runs on by itself and its resources go when it ends.
                pthread_detach(impl_->handle);
            }
            impl_->joined = true;
        }
    }
    delete impl_;
}

} // namespace os
