// The named mutex seen from another process: the test starts its own executable again, with
// a filter that runs only the helper test below and the mutex name in the environment.
#include "os/mutex.h"
#include "os/paths.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

constexpr const char* kNameVar = "TAV_OS_TEST_MUTEX_NAME";
constexpr const char* kExpectVar = "TAV_OS_TEST_MUTEX_EXPECT";

// Runs the helper test in a child process; returns its exit code (0: it saw what we expect).
DWORD run_child(const std::string& name, bool expect_exists) {
    SetEnvironmentVariableA(kNameVar, name.c_str());
    SetEnvironmentVariableA(kExpectVar, expect_exists ? "1" : "0");
    std::string cmd = "\"" + os::host_executable_path() +
                      "\" --gtest_filter=NamedMutexChild.SeesWhatTheParentExpects";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const BOOL started =
        CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA(kNameVar, nullptr);
    SetEnvironmentVariableA(kExpectVar, nullptr);
    if (!started) {
        return 1000 + GetLastError();
    }
    DWORD code = 2000;
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(pi.hProcess, &code);
    } else {
        TerminateProcess(pi.hProcess, 3000);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

std::string unique_name(const char* prefix) {
    return std::string(prefix) + "TAV os test " + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(GetTickCount());
}

// The helper: does nothing unless a parent test started it.
TEST(NamedMutexChild, SeesWhatTheParentExpects) {
    const char* name = std::getenv(kNameVar);
    const char* expect = std::getenv(kExpectVar);
    if (name == nullptr || expect == nullptr) {
        GTEST_SKIP() << "runs only as the child of a NamedMutexAcrossProcesses test";
    }
    const bool want = std::string(expect) == "1";
    EXPECT_EQ(os::NamedMutex::exists(name), want);
    if (want) {
        // A second holder opens the same mutex and learns that it existed.
        bool existed = false;
        os::NamedMutex* m = os::NamedMutex::create(name, &existed);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(existed);
        m->close();
    }
}

TEST(NamedMutexAcrossProcesses, ChildSeesTheMutexWhileHeldAndNotAfterClose) {
    // The library's own name carries the Global\ prefix; a plain name must work as well.
    for (const char* prefix : {"Global\\", ""}) {
        SCOPED_TRACE(prefix);
        const std::string name = unique_name(prefix);
        EXPECT_EQ(run_child(name, false), 0u) << "before create";

        bool existed = true;
        os::NamedMutex* m = os::NamedMutex::create(name.c_str(), &existed);
        ASSERT_NE(m, nullptr);
        EXPECT_FALSE(existed);
        EXPECT_TRUE(os::NamedMutex::exists(name.c_str()));
        EXPECT_EQ(run_child(name, true), 0u) << "while held";

        m->close();
        EXPECT_FALSE(os::NamedMutex::exists(name.c_str()));
        EXPECT_EQ(run_child(name, false), 0u) << "after close";
    }
}

} // namespace
