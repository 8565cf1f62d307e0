// Windows-only thread behaviour: the priority the thread really runs at.
#include "os/thread.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

namespace {

unsigned record_priority(void* arg) {
    static_cast<std::atomic<int>*>(arg)->store(GetThreadPriority(GetCurrentThread()));
    return 0;
}

TEST(Win32Thread, RunsAtTheRequestedPriority) {
    struct Case {
        os::ThreadPriority priority;
        int want;
    };
    const Case cases[] = {{os::ThreadPriority::Normal, THREAD_PRIORITY_NORMAL},
                          {os::ThreadPriority::Highest, THREAD_PRIORITY_HIGHEST}};
    for (const Case& c : cases) {
        std::atomic<int> seen{THREAD_PRIORITY_ERROR_RETURN};
        os::Thread* t = os::Thread::start(record_priority, &seen, c.priority);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(t->wait(5000));
        EXPECT_FALSE(t->running());
        EXPECT_EQ(seen.load(), c.want);
        t->release();
    }
}

} // namespace
