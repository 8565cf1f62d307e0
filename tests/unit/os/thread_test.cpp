// Threads: start at each priority, wait with a time-out, release while running; sleep, ticks
// and the clocks.
#include "os/clock.h"
#include "os/event.h"
#include "os/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>

namespace {

using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

struct Job {
    os::Event gate{true, false}; // the thread runs on once this is set
    os::Event done{true, false}; // set by the thread as its last act
    std::atomic<int> seen{0};
    int value = 0;
};

unsigned run_job(void* arg) {
    auto* job = static_cast<Job*>(arg);
    job->gate.wait(os::kInfinite);
    job->seen = job->value;
    job->done.set();
    return 7;
}

TEST(Thread, WaitTimesOutWhileRunningAndSucceedsAfterItEnds) {
    for (os::ThreadPriority priority : {os::ThreadPriority::Normal, os::ThreadPriority::Highest}) {
        SCOPED_TRACE(priority == os::ThreadPriority::Normal ? "normal" : "highest");
        Job job;
        job.value = 41;
        os::Thread* t = os::Thread::start(run_job, &job, priority);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->running());

        const auto start = Clock::now();
        EXPECT_FALSE(t->wait(80));
        const long long took = ms_since(start);
        EXPECT_GE(took, 60);
        EXPECT_LT(took, 2000);
        EXPECT_TRUE(t->running());

        job.gate.set();
        EXPECT_TRUE(t->wait(10000));
        EXPECT_FALSE(t->running());
        EXPECT_EQ(job.seen.load(), 41); // the argument reached the thread
        EXPECT_TRUE(t->wait(0));        // an ended thread stays ended
        t->release();
    }
}

TEST(Thread, InfiniteWaitReturnsWhenTheThreadEnds) {
    Job job;
    job.gate.set();
    os::Thread* t = os::Thread::start(run_job, &job, os::ThreadPriority::Normal);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->wait(0xFFFFFFFFu));
    EXPECT_EQ(job.done.wait(0), os::WaitResult::Signaled);
    t->release();
}

TEST(Thread, ReleasedWhileRunningItRunsToItsEnd) {
    Job job;
    job.value = 5;
    os::Thread* t = os::Thread::start(run_job, &job, os::ThreadPriority::Normal);
    ASSERT_NE(t, nullptr);
    t->release(); // detached: nobody waits for it any more
    job.gate.set();
    EXPECT_EQ(job.done.wait(10000), os::WaitResult::Signaled);
    EXPECT_EQ(job.seen.load(), 5);
    // Let it leave the function before the job goes out of scope.
    os::sleep_ms(20);
}

// Each thread asks both thread objects, its own and the other one, whether it is theirs.
struct Pair {
    os::Event gate{true, false};
    std::atomic<os::Thread*> threads[2] = {nullptr, nullptr};
    std::atomic<int> answers[2][2] = {{-1, -1}, {-1, -1}};
};

struct PairMember {
    Pair* pair;
    int index;
};

unsigned ask_is_current(void* arg) {
    auto* member = static_cast<PairMember*>(arg);
    member->pair->gate.wait(os::kInfinite);
    for (int other = 0; other < 2; ++other) {
        member->pair->answers[member->index][other] =
            member->pair->threads[other].load()->is_current() ? 1 : 0;
    }
    return 0;
}

TEST(Thread, IsCurrentOnlyOnTheThreadItself) {
    Pair pair;
    PairMember members[2] = {{&pair, 0}, {&pair, 1}};
    for (int i = 0; i < 2; ++i) {
        os::Thread* t = os::Thread::start(ask_is_current, &members[i], os::ThreadPriority::Normal);
        ASSERT_NE(t, nullptr);
        pair.threads[i] = t;
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(pair.threads[i].load()->is_current()) << "asked by the starter, thread " << i;
    }
    pair.gate.set();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pair.threads[i].load()->wait(10000));
    }
    for (int asker = 0; asker < 2; ++asker) {
        for (int asked = 0; asked < 2; ++asked) {
            EXPECT_EQ(pair.answers[asker][asked].load(), asker == asked ? 1 : 0)
                << "thread " << asker << " asking about thread " << asked;
        }
    }
    for (int i = 0; i < 2; ++i) {
        pair.threads[i].load()->release();
    }
}

TEST(Thread, StartWithoutFunctionFails) {
    EXPECT_EQ(os::Thread::start(nullptr, nullptr, os::ThreadPriority::Normal), nullptr);
}

TEST(Clock, SleepAndTicksAdvanceTogether) {
    const uint32_t before = os::tick_ms();
    const auto start = Clock::now();
    os::sleep_ms(60);
    const long long slept = ms_since(start);
    const uint32_t ticks = os::tick_ms() - before;
    EXPECT_GE(slept, 55);
    EXPECT_LT(slept, 2000);
    EXPECT_GE(ticks, 40u); // the tick counter may step in 10-16 ms units
    EXPECT_LT(ticks, 2000u);
}

TEST(Clock, LocalTimeAndUnixTimeAgreeWithTheSystemClock) {
    const std::time_t now = std::time(nullptr);
    const os::LocalTime lt = os::local_time();
    std::tm parts{};
    parts.tm_year = lt.year - 1900;
    parts.tm_mon = lt.month - 1;
    parts.tm_mday = lt.day;
    parts.tm_hour = lt.hour;
    parts.tm_min = lt.minute;
    parts.tm_sec = lt.second;
    parts.tm_isdst = -1;
    const std::time_t back = std::mktime(&parts);
    EXPECT_LE(std::abs(static_cast<long long>(back - now)), 2);
    EXPECT_GE(lt.millisecond, 0);
    EXPECT_LE(lt.millisecond, 999);

    const long long sys_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    EXPECT_LE(std::abs(os::unix_time_ms() - sys_ms), 2000);
}

} // namespace
