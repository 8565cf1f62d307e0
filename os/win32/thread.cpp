// Threads on Win32. Each thread pins the module that holds its code, so a host that unloads
// the library while a thread still runs does not jump into unmapped memory.
#include "os/thread.h"

#include <windows.h>

namespace os {

struct Thread::Impl {
    HANDLE handle = nullptr;
    DWORD id = 0;
};

namespace {

struct StartInfo {
    ThreadFn fn;
    void* arg;
    HMODULE fn_module;  // holds fn; pinned until fn has returned
    HMODULE own_module; // holds the trampoline below; released by the exit call itself
};

// Returns a counted reference on the module that contains addr, or nullptr.
HMODULE pin_module(const void* addr) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCSTR>(addr),
                            &module)) {
        return nullptr;
    }
    return module;
}

DWORD WINAPI trampoline(LPVOID param) {
    StartInfo info = *static_cast<StartInfo*>(param);
    delete static_cast<StartInfo*>(param);
    const unsigned code = info.fn(info.arg);
    if (info.fn_module != nullptr && info.fn_module != info.own_module) {
        FreeLibrary(info.fn_module);
    }
    // Drops our reference and ends the thread without returning into this module, which
    // may be unmapped the moment the reference is gone.
    FreeLibraryAndExitThread(info.own_module, code);
}

const void* fn_address(ThreadFn fn) {
    return reinterpret_cast<const void*>(fn);
}

} // namespace

Thread* Thread::start(ThreadFn fn, void* arg, ThreadPriority priority) {
    if (fn == nullptr) {
        return nullptr;
    }
    auto* info = new StartInfo{fn, arg, nullptr, nullptr};
    info->own_module = pin_module(reinterpret_cast<const void*>(&trampoline));
    if (info->own_module == nullptr) {
        delete info;
        return nullptr;
    }
    info->fn_module = pin_module(fn_address(fn));
    if (info->fn_module == info->own_module) {
        // One reference is enough when both live in the same module.
        FreeLibrary(info->fn_module);
    }

    auto release_modules = [info] {
        if (info->fn_module != nullptr && info->fn_module != info->own_module) {
            FreeLibrary(info->fn_module);
        }
        FreeLibrary(info->own_module);
        delete info;
    };

    DWORD id = 0;
    HANDLE handle = CreateThread(nullptr, 0, trampoline, info, CREATE_SUSPENDED, &id);
    if (handle == nullptr) {
        release_modules();
        return nullptr;
    }
    // A thread that keeps its default priority still works; the caller only loses urgency.
    const int level =
        priority == ThreadPriority::Highest ? THREAD_PRIORITY_HIGHEST : THREAD_PRIORITY_NORMAL;
    SetThreadPriority(handle, level);
    if (ResumeThread(handle) == static_cast<DWORD>(-1)) {
        // It never ran, so its start record and references are still ours.
        TerminateThread(handle, 1);
        WaitForSingleObject(handle, INFINITE);
        CloseHandle(handle);
        release_modules();
        return nullptr;
    }

    auto* thread = new Thread();
    thread->impl_ = new Impl{handle, id};
    return thread;
}

bool Thread::wait(uint32_t timeout_ms) {
    return WaitForSingleObject(impl_->handle, timeout_ms) == WAIT_OBJECT_0;
}

bool Thread::running() const {
    return WaitForSingleObject(impl_->handle, 0) == WAIT_TIMEOUT;
}

bool Thread::is_current() const {
    return GetCurrentThreadId() == impl_->id;
}

void Thread::release() {
    delete this;
}

Thread::~Thread() {
    if (impl_ != nullptr) {
        // Closing the handle detaches a running thread; it goes on and ends by itself.
        CloseHandle(impl_->handle);
        delete impl_;
    }
}

} // namespace os
