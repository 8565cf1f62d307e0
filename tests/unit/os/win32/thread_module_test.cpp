// A library thread pins its module: the host's FreeLibrary does not unmap the code under a
// running thread, and the thread's end releases the module.
#include "os/paths.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

using StartFn = int(__cdecl*)(HANDLE);

std::string module_path() {
    std::string exe = os::host_executable_path();
    return exe.substr(0, exe.find_last_of('\\') + 1) + "os_thread_module.dll";
}

bool module_loaded() {
    return GetModuleHandleA("os_thread_module.dll") != nullptr;
}

TEST(Win32ThreadModule, UnloadWhileTheThreadRunsWaitsForItsEnd) {
    ASSERT_FALSE(module_loaded());
    HMODULE dll = LoadLibraryA(module_path().c_str());
    ASSERT_NE(dll, nullptr) << module_path() << " error " << GetLastError();
    auto start = reinterpret_cast<StartFn>(
        reinterpret_cast<void*>(GetProcAddress(dll, "tav_test_start_thread")));
    ASSERT_NE(start, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(release, nullptr);
    ASSERT_EQ(start(release), 1);

    FreeLibrary(dll);
    // The running thread still holds the module: its code stays mapped.
    EXPECT_TRUE(module_loaded());

    SetEvent(release);
    // The thread runs back into the module, ends and drops the last reference.
    const DWORD t0 = GetTickCount();
    while (module_loaded() && GetTickCount() - t0 < 5000) {
        Sleep(10);
    }
    EXPECT_FALSE(module_loaded());
    CloseHandle(release);
}

} // namespace
