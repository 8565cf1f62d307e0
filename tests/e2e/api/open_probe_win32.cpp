#include "tests/e2e/api/open_probe.h"

#include <windows.h>

#include <atomic>

namespace e2ehost {

namespace {

constexpr UINT kCallConnect = WM_APP + 81;
constexpr UINT kQuitNow = WM_APP + 82;
constexpr UINT kProbeTimeoutMs = 200;
constexpr DWORD kProbeEveryMs = 100;
constexpr int kCallEvery = 10; // probes

struct ProbeState {
    const j2534client::PassThruApi* api = nullptr;
    unsigned quitAfterMs = 0;
    HWND window = nullptr;
    HANDLE thread = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::atomic<int> failed{0};
    // Touched only by the calling thread, in the window procedure.
    int calls = 0;
    int refused = 0;
};

LRESULT CALLBACK ProbeWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* impl = reinterpret_cast<ProbeState*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    // Only calls made while the open still waits count.
    if (msg == kCallConnect && impl != nullptr && !impl->stop) {
        J2534_U32 channel = 0;
        const J2534_STATUS status = impl->api->Connect(1, CAN, 0, 500000, &channel);
        ++impl->calls;
        impl->refused += status == ERR_FAILED ? 1 : 0;
        return 0;
    }
    if (msg == kQuitNow) {
        PostQuitMessage(0); // as a host whose main window closes
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

DWORD WINAPI ProbeThread(void* arg) {
    auto* impl = static_cast<ProbeState*>(arg);
    const DWORD start = GetTickCount();
    bool quitPosted = false;
    for (int i = 1; !impl->stop; ++i) {
        DWORD_PTR result = 0;
        const bool answered = SendMessageTimeoutA(impl->window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG,
                                                  kProbeTimeoutMs, &result) != 0;
        ++impl->sent;
        impl->failed += answered ? 0 : 1;
        if (i % kCallEvery == 0) {
            SendMessageTimeoutA(impl->window, kCallConnect, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
        }
        if (impl->quitAfterMs > 0 && !quitPosted && GetTickCount() - start >= impl->quitAfterMs) {
            SendMessageTimeoutA(impl->window, kQuitNow, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
            quitPosted = true;
        }
        Sleep(kProbeEveryMs);
    }
    return 0;
}

} // namespace

struct OpenProbe::Impl : ProbeState {};

OpenProbe::OpenProbe(const j2534client::PassThruApi& api, unsigned quitAfterMs)
    : impl_(std::make_unique<Impl>()) {
    impl_->api = &api;
    impl_->quitAfterMs = quitAfterMs;
    WNDCLASSA wc{};
    wc.lpfnWndProc = ProbeWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TavOpenProbe";
    RegisterClassA(&wc);
    // Not shown: activating it would take the foreground from other programs' windows (other
    // tests' among them). Without an active window the wait takes all the thread's messages.
    impl_->window = CreateWindowExA(0, wc.lpszClassName, "host", WS_OVERLAPPEDWINDOW, 0, 0, 160,
                                    120, nullptr, nullptr, wc.hInstance, nullptr);
    if (impl_->window == nullptr) {
        return; // Report says so: nothing was sent
    }
    SetWindowLongPtrA(impl_->window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(static_cast<ProbeState*>(impl_.get())));
    // What creating the window queued is the host's own loop's business.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&msg);
    }
    impl_->thread =
        CreateThread(nullptr, 0, ProbeThread, static_cast<ProbeState*>(impl_.get()), 0, nullptr);
}

OpenProbe::~OpenProbe() {
    Report();
    if (impl_->window != nullptr) {
        DestroyWindow(impl_->window);
    }
}

std::string OpenProbe::Report() {
    impl_->stop = true;
    // The thread may be in the middle of a send: it is answered here.
    while (impl_->thread != nullptr &&
           MsgWaitForMultipleObjects(1, &impl_->thread, FALSE, 5000, QS_ALLINPUT) ==
               WAIT_OBJECT_0 + 1) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&msg);
        }
    }
    if (impl_->thread != nullptr) {
        CloseHandle(impl_->thread);
        impl_->thread = nullptr;
    }
    return "probe sent=" + std::to_string(impl_->sent) +
           " failed=" + std::to_string(impl_->failed) + " calls=" + std::to_string(impl_->calls) +
           " refused=" + std::to_string(impl_->refused);
}

} // namespace e2ehost
