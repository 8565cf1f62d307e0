// The waits that keep a UI thread's messages flowing, and the pump that drains them.
#include "os/event.h"
#include "os/thread.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <vector>

namespace {

// Makes sure the calling thread owns a message queue, so messages can be posted to it.
void ensure_queue() {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
}

// Dispatches rather than drops: a visible window's WM_PAINT comes back until it is handled.
void drain_queue() {
    MSG msg;
    for (int i = 0; i < 1000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        DispatchMessageA(&msg);
    }
}

struct PostLater {
    DWORD thread_id;
    UINT message;
    os::Event* event; // set instead of posting when not null
};

unsigned post_later(void* arg) {
    auto* p = static_cast<PostLater*>(arg);
    os::sleep_ms(50);
    if (p->event != nullptr) {
        p->event->set();
    } else {
        PostThreadMessageA(p->thread_id, p->message, 0, 0);
    }
    return 0;
}

class MessageWait : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_queue();
        drain_queue();
    }
    void TearDown() override { drain_queue(); }
};

TEST_F(MessageWait, WakesOnMessagePostedWhileWaiting) {
    os::Event ev(false, false);
    PostLater p{GetCurrentThreadId(), WM_APP + 1, nullptr};
    os::Thread* t = os::Thread::start(post_later, &p, os::ThreadPriority::Normal);
    ASSERT_NE(t, nullptr);
    const DWORD start = GetTickCount();
    EXPECT_EQ(ev.wait_or_input(5000), os::WaitResult::Input);
    EXPECT_LT(GetTickCount() - start, 2000u);
    ASSERT_TRUE(t->wait(2000));
    t->release();
}

TEST_F(MessageWait, WakesOnEventSetWhileWaiting) {
    os::Event ev(false, false);
    PostLater p{GetCurrentThreadId(), 0, &ev};
    os::Thread* t = os::Thread::start(post_later, &p, os::ThreadPriority::Normal);
    ASSERT_NE(t, nullptr);
    const DWORD start = GetTickCount();
    EXPECT_EQ(ev.wait_or_input(5000), os::WaitResult::Signaled);
    EXPECT_LT(GetTickCount() - start, 2000u);
    // The auto-reset event was consumed by the wait.
    EXPECT_EQ(ev.wait_or_input(0), os::WaitResult::Timeout);
    ASSERT_TRUE(t->wait(2000));
    t->release();
}

TEST_F(MessageWait, AMessageAlreadySeenAndLeftQueuedDoesNotEndTheWait) {
    // A message that a peek has looked at and left in the queue (the host's, for another of
    // its windows) is not new: the wait sleeps out its time instead of coming back at once,
    // and a message posted meanwhile still wakes it.
    os::Event ev(false, false);
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_APP + 2, 0, 0));
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    DWORD start = GetTickCount();
    EXPECT_EQ(ev.wait_or_input(300), os::WaitResult::Timeout);
    DWORD took = GetTickCount() - start;
    EXPECT_GE(took, 250u);
    EXPECT_LT(took, 2000u);

    PostLater p{GetCurrentThreadId(), WM_APP + 4, nullptr};
    os::Thread* t = os::Thread::start(post_later, &p, os::ThreadPriority::Normal);
    ASSERT_NE(t, nullptr);
    start = GetTickCount();
    EXPECT_EQ(ev.wait_or_input(5000), os::WaitResult::Input);
    EXPECT_LT(GetTickCount() - start, 2000u);
    ASSERT_TRUE(t->wait(2000));
    t->release();
    // Both are still there for the thread's own loop.
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, WM_APP + 2, WM_APP + 2, PM_REMOVE));
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, WM_APP + 4, WM_APP + 4, PM_REMOVE));
}

TEST_F(MessageWait, SetEventWinsOverNothingAndTimeoutIsBounded) {
    struct Case {
        bool set_before;
        os::WaitResult want;
    };
    const Case cases[] = {{true, os::WaitResult::Signaled}, {false, os::WaitResult::Timeout}};
    for (const Case& c : cases) {
        os::Event ev(false, c.set_before);
        const DWORD start = GetTickCount();
        EXPECT_EQ(ev.wait_or_input(100), c.want) << "set_before=" << c.set_before;
        EXPECT_LT(GetTickCount() - start, 2000u);
    }
}

TEST_F(MessageWait, AnInputWaitWithoutEventSleepsUntilAMessageComes) {
    DWORD start = GetTickCount();
    EXPECT_FALSE(os::wait_input(100));
    EXPECT_GE(GetTickCount() - start, 90u);

    PostLater p{GetCurrentThreadId(), WM_APP + 5, nullptr};
    os::Thread* t = os::Thread::start(post_later, &p, os::ThreadPriority::Normal);
    ASSERT_NE(t, nullptr);
    start = GetTickCount();
    EXPECT_TRUE(os::wait_input(5000));
    EXPECT_LT(GetTickCount() - start, 2000u);
    ASSERT_TRUE(t->wait(2000));
    t->release();
    MSG msg;
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, WM_APP + 5, WM_APP + 5, PM_REMOVE)) << "left queued";
}

TEST_F(MessageWait, PlainWaitIgnoresQueuedMessages) {
    os::Event ev(false, false);
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_APP + 3, 0, 0));
    EXPECT_EQ(ev.wait(50), os::WaitResult::Timeout);
    // The message is still there for the thread's own loop.
    MSG msg;
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, WM_APP + 3, WM_APP + 3, PM_REMOVE));
}

// A message-only window: it never becomes the active window, so the pump takes every message
// of the thread.
std::vector<UINT>* g_dispatched = nullptr;

LRESULT CALLBACK record_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg >= WM_APP && g_dispatched != nullptr) {
        g_dispatched->push_back(msg);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

class Pump : public MessageWait {
protected:
    void SetUp() override {
        MessageWait::SetUp();
        WNDCLASSA wc{};
        wc.lpfnWndProc = record_proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "TavOsPumpTest";
        RegisterClassA(&wc); // fails harmlessly when an earlier test registered it
        hwnd_ = CreateWindowExA(0, "TavOsPumpTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                wc.hInstance, nullptr);
        ASSERT_NE(hwnd_, nullptr) << GetLastError();
        g_dispatched = &dispatched_;
    }
    void TearDown() override {
        g_dispatched = nullptr;
        if (hwnd_ != nullptr) {
            DestroyWindow(hwnd_);
        }
        MessageWait::TearDown();
    }

    static int queued_thread_messages(UINT msg) {
        int n = 0;
        MSG m;
        while (PeekMessageA(&m, nullptr, msg, msg, PM_REMOVE)) {
            ++n;
        }
        return n;
    }

    HWND hwnd_ = nullptr;
    std::vector<UINT> dispatched_;
};

TEST_F(Pump, DispatchesWindowMessagesInOrder) {
    ASSERT_TRUE(PostMessageA(hwnd_, WM_APP + 10, 0, 0));
    ASSERT_TRUE(PostMessageA(hwnd_, WM_APP + 11, 0, 0));
    EXPECT_EQ(os::pump_thread_messages(21), os::PumpResult::Done);
    EXPECT_EQ(dispatched_, (std::vector<UINT>{WM_APP + 10, WM_APP + 11}));
}

TEST_F(Pump, QuitIsReportedAndConsumed) {
    ASSERT_TRUE(PostMessageA(hwnd_, WM_APP + 12, 0, 0));
    PostQuitMessage(0);
    EXPECT_EQ(os::pump_thread_messages(21), os::PumpResult::Quit);
    // The message before the quit was dispatched; the quit itself is gone.
    EXPECT_EQ(dispatched_, (std::vector<UINT>{WM_APP + 12}));
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Pump, QuitPostedAsThreadMessageIsReported) {
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, 0, 0));
    EXPECT_EQ(os::pump_thread_messages(21), os::PumpResult::Quit);
}

TEST_F(Pump, TakesAtMostTheGivenCount) {
    struct Case {
        int posted;
        int max;
        int left;
        os::PumpResult result; // More when some are left
    };
    const Case cases[] = {{3, 2, 1, os::PumpResult::More},
                          {2, 21, 0, os::PumpResult::Done},
                          {2, 2, 0, os::PumpResult::Done},
                          {1, 0, 1, os::PumpResult::More}};
    for (const Case& c : cases) {
        for (int i = 0; i < c.posted; ++i) {
            ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_APP + 20, 0, 0));
        }
        EXPECT_EQ(os::pump_thread_messages(c.max), c.result);
        EXPECT_EQ(queued_thread_messages(WM_APP + 20), c.left)
            << "posted " << c.posted << " max " << c.max;
    }
}

TEST_F(Pump, QuitBeyondTheCountStaysQueued) {
    ASSERT_TRUE(PostMessageA(hwnd_, WM_APP + 13, 0, 0));
    PostQuitMessage(0);
    EXPECT_EQ(os::pump_thread_messages(1), os::PumpResult::More);
    EXPECT_EQ(os::pump_thread_messages(1), os::PumpResult::Quit);
}

TEST_F(Pump, TakesMessagesTheThreadHasAlreadyLookedAt) {
    // The pump skips its peek only when nothing at all is queued: a message that a peek or a
    // look at the queue's state saw earlier is no longer new, but it is still there to take.
    struct Case {
        const char* seen_by;
        void (*look)();
    };
    const Case cases[] = {
        {"nothing", [] {}},
        {"a peek",
         [] {
             MSG msg;
             PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
         }},
        {"the queue's state", [] { GetQueueStatus(QS_ALLINPUT); }},
    };
    for (const Case& c : cases) {
        dispatched_.clear();
        ASSERT_TRUE(PostMessageA(hwnd_, WM_APP + 40, 0, 0));
        c.look();
        EXPECT_EQ(os::pump_thread_messages(21), os::PumpResult::Done) << c.seen_by;
        EXPECT_EQ(dispatched_, (std::vector<UINT>{WM_APP + 40})) << c.seen_by;
    }
}

struct SendLater {
    HWND hwnd;
    std::atomic<int> done{0};
    DWORD_PTR result = 0;
};

unsigned send_later(void* arg) {
    auto* s = static_cast<SendLater*>(arg);
    SendMessageTimeoutA(s->hwnd, WM_APP + 41, 0, 0, SMTO_BLOCK, 5000, &s->result);
    s->done.store(1);
    return 0;
}

TEST_F(Pump, HandlesAMessageSentFromAnotherThread) {
    SendLater s{hwnd_};
    os::Thread* t = os::Thread::start(send_later, &s, os::ThreadPriority::Normal);
    ASSERT_NE(t, nullptr);
    // Until the sent message waits in this thread's queue (looking at it makes it not new).
    for (int i = 0; i < 200 && HIWORD(GetQueueStatus(QS_SENDMESSAGE)) == 0 &&
                    LOWORD(GetQueueStatus(QS_SENDMESSAGE)) == 0;
         ++i) {
        os::sleep_ms(10);
    }
    EXPECT_EQ(os::pump_thread_messages(21), os::PumpResult::Done);
    ASSERT_TRUE(t->wait(2000));
    t->release();
    EXPECT_EQ(s.done.load(), 1);
    EXPECT_EQ(dispatched_, (std::vector<UINT>{WM_APP + 41}));
}

TEST_F(Pump, WithAnActiveWindowOnlyItsMessagesAreTaken) {
    HWND top = CreateWindowExA(0, "TavOsPumpTest", "pump", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                               100, 100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(top, nullptr) << GetLastError();
    SetActiveWindow(top);
    if (GetActiveWindow() != top) {
        DestroyWindow(top);
        GTEST_SKIP() << "no window can be activated on this display";
    }
    drain_queue();
    dispatched_.clear();
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_APP + 30, 0, 0));
    ASSERT_TRUE(PostMessageA(top, WM_APP + 31, 0, 0));
    EXPECT_EQ(os::pump_thread_messages(21), os::PumpResult::Done);
    EXPECT_EQ(dispatched_, (std::vector<UINT>{WM_APP + 31}));
    EXPECT_EQ(queued_thread_messages(WM_APP + 30), 1);
    DestroyWindow(top);
}

} // namespace
