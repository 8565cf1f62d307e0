// The reader's wait for the end of a write: it never sleeps through an end it was waiting for
// (a lost signal would hold every read up for the whole bound), and never waits at all when
// nothing is being written.
#include "link/write_gate.h"

#include <gtest/gtest.h>

#include "os/thread.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kLongMs = 20000; // far longer than any of these waits may take

double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

TEST(WriteGate, AWaitEndsWithTheWriteOrAWakeAndNotBefore) {
    enum class Then { Nothing, EndsTheWrite, Wakes };
    struct Case {
        const char* name;
        bool writing; // a write is in progress when the reader looks
        Then then;    // what another thread does 100 ms later
        bool busyAfter;
    };
    const Case cases[] = {
        {"no write: the reader goes on at once", false, Then::Nothing, false},
        {"the write ends: the reader goes on", true, Then::EndsTheWrite, false},
        {"the link lets the reader go mid-write", true, Then::Wakes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteGate gate;
        if (c.writing) {
            gate.Begin();
        }
        std::thread other([&] {
            os::sleep_ms(100);
            if (c.then == Then::EndsTheWrite) {
                gate.End();
            } else if (c.then == Then::Wakes) {
                gate.Wake();
            }
        });
        const auto start = Clock::now();
        gate.AwaitEnd(kLongMs);
        const double took = SecondsSince(start);
        other.join();
        EXPECT_LT(took, 2.0);
        if (c.writing) {
            EXPECT_GE(took, 0.09) << "it went on while the write was in progress";
        }
        EXPECT_EQ(gate.Busy(), c.busyAfter);
        gate.End();
    }
}

// Writes end while the reader is on its way to waiting for them, in every order the two
// threads can take: each wait ends with its write.
TEST(WriteGate, NoWriteEndIsLostToAReaderAboutToWait) {
    WriteGate gate;
    std::atomic<bool> done{false};
    std::atomic<double> longest{0};
    std::thread reader([&] {
        while (!done.load()) {
            if (gate.Busy()) {
                const auto start = Clock::now();
                gate.AwaitEnd(kLongMs);
                const double took = SecondsSince(start);
                if (took > longest.load()) {
                    longest.store(took);
                }
            }
        }
    });
    const auto start = Clock::now();
    for (int i = 0; i < 3000 && SecondsSince(start) < 5; ++i) {
        gate.Begin();
        for (int spin = i % 64; spin > 0; --spin) {
            std::this_thread::yield();
        }
        gate.End();
    }
    done.store(true);
    reader.join();
    EXPECT_LT(longest.load(), 2.0);
}

} // namespace
