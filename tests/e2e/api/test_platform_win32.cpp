#include "tests/e2e/api/test_platform.h"

#include "os/wine_path.h"

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdlib>

namespace apitest {

namespace {

std::string Quoted(const std::string& arg) {
    return "\"" + arg + "\"";
}

std::string ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
    const size_t units = info.nDebugStringLength;
    if (units == 0 || units > 65536) {
        return {};
    }
    if (info.fUnicode) {
        std::wstring wide(units, L'\0');
        SIZE_T got = 0;
        ReadProcessMemory(process, info.lpDebugStringData, wide.data(), units * sizeof(wchar_t),
                          &got);
        std::string narrow;
        for (size_t i = 0; i < got / sizeof(wchar_t) && wide[i] != L'\0'; ++i) {
            narrow.push_back(static_cast<char>(wide[i] & 0xFF));
        }
        return narrow;
    }
    std::string text(units, '\0');
    SIZE_T got = 0;
    ReadProcessMemory(process, info.lpDebugStringData, text.data(), units, &got);
    text.resize(got);
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        text.resize(nul);
    }
    return text;
}

} // namespace

void SetEnv(const char* name, const std::string& value) {
    SetEnvironmentVariableA(name, value.c_str());
    _putenv_s(name, value.c_str());
}

void UnsetEnv(const char* name) {
    SetEnvironmentVariableA(name, nullptr);
    _putenv_s(name, "");
}

unsigned ProcessId() {
    return static_cast<unsigned>(GetCurrentProcessId());
}
bool MutexNamesAreMachineWide() {
    return true;
}

bool MessageQueues() {
    return true;
}

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     uint32_t timeoutMs) {
    ChildResult result;
    const std::string exe = os::wine_path(program);
    std::string commandLine = Quoted(exe);
    for (const std::string& a : args) {
        commandLine += " " + Quoted(a);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // As the child's debugger we see its OutputDebugString texts.
    if (!CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &startup, &process)) {
        return result;
    }
    const DWORD start = GetTickCount();
    bool running = true;
    while (running) {
        DEBUG_EVENT event{};
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed > timeoutMs) {
            TerminateProcess(process.hProcess, 255);
            result.timedOut = true;
            DebugActiveProcessStop(process.dwProcessId);
            break;
        }
        if (!WaitForDebugEvent(&event, 100)) {
            continue;
        }
        DWORD continueStatus = DBG_CONTINUE;
        // Stopped at each event (the library's start-up lines among them): a look at its peak
        // then sees what start-up took. Wine gives nothing any more at its exit.
        PROCESS_MEMORY_COUNTERS counters{};
        if (GetProcessMemoryInfo(process.hProcess, &counters, sizeof counters)) {
            result.peakMemoryBytes =
                std::max<uint64_t>(result.peakMemoryBytes, counters.PeakWorkingSetSize);
        }
        switch (event.dwDebugEventCode) {
        case OUTPUT_DEBUG_STRING_EVENT:
            result.debugOutput += ReadDebugString(process.hProcess, event.u.DebugString);
            break;
        case CREATE_PROCESS_DEBUG_EVENT:
            if (event.u.CreateProcessInfo.hFile != nullptr) {
                CloseHandle(event.u.CreateProcessInfo.hFile);
            }
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile != nullptr) {
                CloseHandle(event.u.LoadDll.hFile);
            }
            break;
        case EXCEPTION_DEBUG_EVENT:
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
                continueStatus = DBG_EXCEPTION_NOT_HANDLED;
            }
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            result.exitCode = static_cast<int>(event.u.ExitProcess.dwExitCode);
            running = false;
            break;
        default:
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
    }
    WaitForSingleObject(process.hProcess, 5000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

uint64_t ResidentKb() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        return 0;
    }
    return counters.WorkingSetSize / 1024u;
}

uint64_t ProcessCpuMs() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        return 0;
    }
    auto ms = [](const FILETIME& t) {
        return ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000u;
    };
    return ms(kernel) + ms(user);
}

namespace {

constexpr UINT kForOtherWindow = WM_APP + 71;
constexpr UINT kForThread = WM_APP + 72;
constexpr int kEach = 3;

} // namespace

struct BusyUiThread::Impl {
    HWND active = nullptr;
    HWND other = nullptr;
};

BusyUiThread::BusyUiThread() : impl_(std::make_unique<Impl>()) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TavBusyUiThread";
    RegisterClassA(&wc); // fails harmlessly when an earlier test registered it
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    impl_->other = CreateWindowExA(0, wc.lpszClassName, "other", style, 150, 0, 120, 100, nullptr,
                                   nullptr, wc.hInstance, nullptr);
    impl_->active = CreateWindowExA(0, wc.lpszClassName, "host", style, 0, 0, 120, 100, nullptr,
                                    nullptr, wc.hInstance, nullptr);
    SetForegroundWindow(impl_->active);
    SetActiveWindow(impl_->active);
    QueueHostMessages();
}

BusyUiThread::~BusyUiThread() {
    TakeHostMessages();
    if (impl_->active != nullptr) {
        DestroyWindow(impl_->active);
    }
    if (impl_->other != nullptr) {
        DestroyWindow(impl_->other);
    }
    MSG msg;
    for (int i = 0; i < 1000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        DispatchMessageA(&msg);
    }
}

std::string BusyUiThread::problem() const {
    if (impl_->active == nullptr || impl_->other == nullptr) {
        return "no window: " + std::to_string(GetLastError());
    }
    if (GetActiveWindow() != impl_->active) {
        return "the host window is not the active window";
    }
    return {};
}

void BusyUiThread::QueueHostMessages() {
    for (int i = 0; i < kEach; ++i) {
        PostMessageA(impl_->other, kForOtherWindow, 0, 0);
        PostThreadMessageA(GetCurrentThreadId(), kForThread, 0, 0);
    }
}

int BusyUiThread::TakeHostMessages() {
    int n = 0;
    MSG msg;
    while (PeekMessageA(&msg, impl_->other, kForOtherWindow, kForOtherWindow, PM_REMOVE)) {
        ++n;
    }
    while (PeekMessageA(&msg, reinterpret_cast<HWND>(-1), kForThread, kForThread, PM_REMOVE)) {
        ++n;
    }
    return n;
}

int BusyUiThread::HostMessages() {
    return 2 * kEach;
}

} // namespace apitest
