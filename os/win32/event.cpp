// Events on Win32, and the wait that keeps a UI thread's messages flowing.
#include "os/event.h"

#include <windows.h>

namespace os {

struct Event::Impl {
    HANDLE handle = nullptr;
};

namespace {

WaitResult wait_result(DWORD rc, bool with_input) {
    if (rc == WAIT_OBJECT_0) {
        return WaitResult::Signaled;
    }
    if (with_input && rc == WAIT_OBJECT_0 + 1) {
        return WaitResult::Input;
    }
    if (rc == WAIT_TIMEOUT) {
        return WaitResult::Timeout;
    }
    return WaitResult::Failed;
}

} // namespace

Event::Event(bool manual_reset, bool initially_set)
    : impl_(new Impl{CreateEventA(nullptr, manual_reset, initially_set, nullptr)}) {}

Event::~Event() {
    if (impl_->handle != nullptr) {
        CloseHandle(impl_->handle);
    }
    delete impl_;
}

void Event::set() {
    if (impl_->handle != nullptr) {
        SetEvent(impl_->handle);
    }
}

void Event::reset() {
    if (impl_->handle != nullptr) {
        ResetEvent(impl_->handle);
    }
}

WaitResult Event::wait(uint32_t timeout_ms) {
    if (impl_->handle == nullptr) {
        return WaitResult::Failed;
    }
    return wait_result(WaitForSingleObject(impl_->handle, timeout_ms), false);
}

WaitResult Event::wait_or_input(uint32_t timeout_ms) {
    if (impl_->handle == nullptr) {
        return WaitResult::Failed;
    }
    // No MWMO_INPUTAVAILABLE: a message the pump has seen and left queued (one for another
    // window of the host) would wake every wait at once, and the caller would spin.
    const DWORD rc = MsgWaitForMultipleObjectsEx(1, &impl_->handle, timeout_ms, QS_ALLINPUT, 0);
    return wait_result(rc, true);
}

void* Event::native_handle() const {
    return impl_->handle;
}

bool wait_input(uint32_t timeout_ms) {
    return MsgWaitForMultipleObjectsEx(0, nullptr, timeout_ms, QS_ALLINPUT, 0) == WAIT_OBJECT_0;
}

PumpResult pump_thread_messages(int max_messages) {
    // Nothing queued at all (the usual case between a command and its answer): one look at
    // the queue's state instead of the active window and a peek. Sent messages count too, so
    // one waiting to be handled still gets its peek.
    if (GetQueueStatus(QS_ALLINPUT) == 0) {
        return PumpResult::Done;
    }
    // With an active window only its messages are taken; other messages of the thread stay
    // queued for the host's own loop.
    HWND active = GetActiveWindow();
    MSG msg;
    for (int i = 0; i < max_messages; ++i) {
        if (!PeekMessageA(&msg, active, 0, 0, PM_REMOVE)) {
            return PumpResult::Done;
        }
        if (msg.message == WM_QUIT) {
            return PumpResult::Quit;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // Those left over are no longer new to a wait: say so, or they would sit there.
    return PeekMessageA(&msg, active, 0, 0, PM_NOREMOVE) ? PumpResult::More : PumpResult::Done;
}

} // namespace os
