// Thread priorities on Linux: each thread gets the policy it was started with, whatever the
// policy of the thread that starts it.
#include "os/thread.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

namespace {

struct Policies {
    int outer = -1; // the Highest thread's own policy
    int inner = -1; // the policy of the Normal thread that it started
};

unsigned report_policy(void* arg) {
    sched_param param{};
    pthread_getschedparam(pthread_self(), static_cast<int*>(arg), &param);
    return 0;
}

unsigned start_normal(void* arg) {
    auto* seen = static_cast<Policies*>(arg);
    sched_param param{};
    pthread_getschedparam(pthread_self(), &seen->outer, &param);
    os::Thread* inner = os::Thread::start(report_policy, &seen->inner, os::ThreadPriority::Normal);
    if (inner != nullptr) {
        inner->wait(0xFFFFFFFFu);
        inner->release();
    }
    return 0;
}

// The connect thread runs at Highest and starts the reader at Normal: a real-time reader
// would keep the processor from every normal thread of the host, its callers too.
TEST(ThreadPolicy, ANormalThreadStartedByAHighestOneRunsAtNormalPolicy) {
    Policies seen;
    os::Thread* outer = os::Thread::start(start_normal, &seen, os::ThreadPriority::Highest);
    ASSERT_NE(outer, nullptr);
    ASSERT_TRUE(outer->wait(0xFFFFFFFFu));
    outer->release();
    EXPECT_TRUE(seen.outer == SCHED_RR || seen.outer == SCHED_OTHER) << seen.outer;
    EXPECT_EQ(seen.inner, SCHED_OTHER);
}

} // namespace
