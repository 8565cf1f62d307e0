// Events: manual and auto reset, waits woken from another thread, and bounded time-outs.
#include "os/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using os::Event;
using os::WaitResult;
using Clock = std::chrono::steady_clock;

// duration_cast truncates to whole milliseconds, so a wait of 119.9 ms reads as 119. The steady
// clock is used because a change of the system time must not shift the measured span.
long long ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST(Event, InitialStateAndResetKind) {
    struct Case {
        bool manual;
        bool initially_set;
        WaitResult first;
        WaitResult second;
    };
    const Case cases[] = {
        {true, true, WaitResult::Signaled, WaitResult::Signaled}, // stays set
        {false, true, WaitResult::Signaled, WaitResult::Timeout}, // the first wait takes it
        {true, false, WaitResult::Timeout, WaitResult::Timeout},
        {false, false, WaitResult::Timeout, WaitResult::Timeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "manual=" << c.manual << " set=" << c.initially_set);
        // A new event for each row, because the first wait may use up the signal. The zero
        // time-outs make both waits plain polls of the current state.
        Event e(c.manual, c.initially_set);
        EXPECT_EQ(e.wait(0), c.first);
        EXPECT_EQ(e.wait(0), c.second);
    }
}

TEST(Event, ManualResetStaysSetUntilReset) {
    Event e(true, false);
    e.set();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(e.wait(0), WaitResult::Signaled) << "wait " << i;
    }
    // The input-aware wait has to see the same set state, and five earlier waits must not have
    // used it up.
    EXPECT_EQ(e.wait_or_input(0), WaitResult::Signaled);
    e.reset();
    EXPECT_EQ(e.wait(0), WaitResult::Timeout);
}

TEST(Event, AutoResetIsConsumedOncePerSet) {
    Event e(false, false);
    e.set();
    e.set(); // a second set before any wait is not counted
    EXPECT_EQ(e.wait(0), WaitResult::Signaled);
    EXPECT_EQ(e.wait(0), WaitResult::Timeout);
    e.set();
    // Reset drops a signal that no wait has taken yet, so the next poll times out.
    e.reset();
    EXPECT_EQ(e.wait(0), WaitResult::Timeout);
}

TEST(Event, SetFromAnotherThreadWakesTheWaiter) {
    for (bool manual : {true, false}) {
        for (bool with_input : {false, true}) {
            SCOPED_TRACE(testing::Message() << "manual=" << manual << " input=" << with_input);
            Event e(manual, false);
            std::thread setter([&e] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                e.set();
            });
            const auto start = Clock::now();
            // The limit of 10000 ms is far above the setter's 50 ms. A result under 5000 ms
            // therefore comes from the set and not from the time-out running out.
            const WaitResult r = with_input ? e.wait_or_input(10000) : e.wait(10000);
            const long long took = ms_since(start);
            // Joined before e goes out of scope, since the setter's lambda holds a reference to
            // it.
            setter.join();
            EXPECT_EQ(r, WaitResult::Signaled);
            EXPECT_LT(took, 5000);
            // Without an end to the wait the setter is the only way out.
            EXPECT_EQ(e.wait(0), manual ? WaitResult::Signaled : WaitResult::Timeout);
        }
    }
}

TEST(Event, InfiniteWaitEndsWhenSet) {
    Event e(false, false);
    std::thread setter([&e] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        e.set();
    });
    // There is no time limit here, so if the set were lost this test would hang instead of
    // failing.
    EXPECT_EQ(e.wait(os::kInfinite), WaitResult::Signaled);
    setter.join();
}

TEST(Event, TimeoutReturnsWithinItsBound) {
    for (bool with_input : {false, true}) {
        SCOPED_TRACE(with_input ? "wait_or_input" : "wait");
        Event e(false, false);
        const auto start = Clock::now();
        const WaitResult r = with_input ? e.wait_or_input(120) : e.wait(120);
        const long long took = ms_since(start);
        EXPECT_EQ(r, WaitResult::Timeout);
        EXPECT_GE(took, 100); // tick granularity may shorten it a little, never by much
        EXPECT_LT(took, 2000);
    }
}

TEST(Event, OneSetReleasesOneAutoWaiterButEveryManualWaiter) {
    for (bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        Event e(manual, false);
        std::atomic<int> woken{0};
        std::atomic<int> started{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i) {
            waiters.emplace_back([&] {
                ++started;
                // Long enough that a waiter that starts late still sees the set.
                if (e.wait(1500) == WaitResult::Signaled) {
                    ++woken;
                }
            });
        }
        // The counter goes up before wait() is entered, so 3 shows only that the threads are
        // running. The sleep that follows gives them time to block.
        while (started.load() < 3) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        e.set();
        // In the auto round two waiters run out their 1500 ms, so these joins take about that
        // long. Only then is the count final.
        for (std::thread& t : waiters) {
            t.join();
        }
        EXPECT_EQ(woken.load(), manual ? 3 : 1);
    }
}

} // namespace
