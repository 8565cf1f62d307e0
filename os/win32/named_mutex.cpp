// Machine-wide named mutex on Win32.
#include "os/mutex.h"

#include <windows.h>

namespace os {

NamedMutex* NamedMutex::create(const char* name, bool* already_existed) {
    HANDLE h = CreateMutexA(nullptr, TRUE, name);
    // Read at once: any later call may overwrite the last error.
    const bool existed = h != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    if (already_existed != nullptr) {
        *already_existed = existed;
    }
    if (h == nullptr) {
        return nullptr;
    }
    auto* m = new NamedMutex();
    m->handle_ = h;
    return m;
}

void NamedMutex::close() {
    if (handle_ != nullptr) {
        // Fails harmlessly when another process created it first: then we never owned it.
        ReleaseMutex(handle_);
        CloseHandle(handle_);
        handle_ = nullptr;
    }
    delete this;
}

bool NamedMutex::exists(const char* name) {
    HANDLE h = OpenMutexA(SYNCHRONIZE, FALSE, name);
    if (h == nullptr) {
        return false;
    }
    CloseHandle(h);
    return true;
}

} // namespace os
