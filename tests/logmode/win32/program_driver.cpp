#include "tests/logmode/win32/program_driver.h"

#include "os/wine_path.h"

#include <psapi.h>

namespace logmode_test {

namespace {

struct Search {
    DWORD pid;
    const std::wstring* title;
    int required_id;
    HWND found;
};

BOOL CALLBACK FindOne(HWND window, LPARAM param) {
    auto* s = reinterpret_cast<Search*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != s->pid || !IsWindowVisible(window) || ClassName(window) != L"#32770") {
        return TRUE;
    }
    if (!s->title->empty() && WindowText(window) != *s->title) {
        return TRUE;
    }
    if (s->required_id != 0 && GetDlgItem(window, s->required_id) == nullptr) {
        return TRUE;
    }
    s->found = window;
    return FALSE;
}

} // namespace

ProgramDriver::~ProgramDriver() {
    if (info_.hProcess != nullptr) {
        if (Running()) {
            TerminateProcess(info_.hProcess, 9);
            WaitForSingleObject(info_.hProcess, 5000);
        }
        CloseHandle(info_.hProcess);
        CloseHandle(info_.hThread);
    }
}

bool ProgramDriver::Start() {
    std::string command = "\"" + os::wine_path(TAV_LOGMODE_EXE) + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info_)) {
        return false;
    }
    main_ = WaitDialog(L"Velmo J2534 Log data", 0, 10000);
    return main_ != nullptr;
}

bool ProgramDriver::WaitExit(DWORD timeout_ms) {
    return WaitForSingleObject(info_.hProcess, timeout_ms) == WAIT_OBJECT_0;
}

bool ProgramDriver::Running() {
    return !WaitExit(0);
}

uint64_t ProgramDriver::PeakMemoryBytes() const {
    PROCESS_MEMORY_COUNTERS counters{};
    if (info_.hProcess == nullptr ||
        !GetProcessMemoryInfo(info_.hProcess, &counters, sizeof counters)) {
        return 0;
    }
    return counters.PeakWorkingSetSize;
}

HWND ProgramDriver::WaitDialog(const std::wstring& title, int required_id, DWORD timeout_ms) {
    HWND found = nullptr;
    WaitFor(
        [&] {
            Search s{info_.dwProcessId, &title, required_id, nullptr};
            EnumWindows(FindOne, reinterpret_cast<LPARAM>(&s));
            found = s.found;
            return found != nullptr;
        },
        timeout_ms);
    return found;
}

bool ProgramDriver::NoDialog(const std::wstring& title, int required_id, DWORD window_ms) {
    return WaitDialog(title, required_id, window_ms) == nullptr;
}

std::wstring WindowText(HWND window) {
    wchar_t text[512] = {};
    // WM_GETTEXT is marshalled across processes; the W form keeps the Korean words intact.
    DWORD_PTR n = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text),
                             SMTO_ABORTIFHUNG, 5000, &n)) {
        return std::wstring();
    }
    return std::wstring(text, n < std::size(text) ? n : std::size(text) - 1);
}

std::wstring ClassName(HWND window) {
    wchar_t name[128] = {};
    const int n = GetClassNameW(window, name, static_cast<int>(std::size(name)));
    return std::wstring(name, n > 0 ? static_cast<size_t>(n) : 0);
}

std::wstring ControlText(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control != nullptr ? WindowText(control) : L"<missing>";
}

void Click(HWND dialog, int id) {
    PostMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

bool IsChecked(HWND dialog, int id) {
    return SendMessageW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void PressEscape(HWND dialog) {
    PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(dialog, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0000001u));
}

std::wstring MessageText(HWND box) {
    std::wstring text;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (ClassName(child) == L"Static") {
            text += WindowText(child);
        }
    }
    return text;
}

std::wstring FromCp949(const char* bytes) {
    const int n = MultiByteToWideChar(949, 0, bytes, -1, nullptr, 0);
    if (n <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(949, 0, bytes, -1, wide.data(), n);
    wide.resize(static_cast<size_t>(n - 1));
    return wide;
}

} // namespace logmode_test
