// A small DLL for the thread tests: it starts a library thread that keeps running after the
// host has called FreeLibrary, as a host does that unloads without closing first.
#include "os/thread.h"

#include <windows.h>

namespace {

unsigned wait_then_end(void* arg) {
    WaitForSingleObject(static_cast<HANDLE>(arg), 10000);
    return 0;
}

} // namespace

// Starts the thread; it ends once release_event is set. Returns 1 when it runs.
extern "C" __declspec(dllexport) int __cdecl tav_test_start_thread(HANDLE release_event) {
    os::Thread* t = os::Thread::start(wait_then_end, release_event, os::ThreadPriority::Normal);
    if (t == nullptr) {
        return 0;
    }
    t->release();
    return 1;
}
