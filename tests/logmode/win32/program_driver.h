// Drives the real VelmoJ2534LogMode.exe from another process: starts it, finds its windows by
// title and by the controls they hold, reads control texts and clicks buttons.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace logmode_test {

class ProgramDriver {
public:
    ProgramDriver() = default;
    ~ProgramDriver(); // ends a program still running
    ProgramDriver(const ProgramDriver&) = delete;
    ProgramDriver& operator=(const ProgramDriver&) = delete;

    // Starts the program and waits up to 10 s for its main dialog.
    bool Start();
    HWND main() const { return main_; }
    DWORD pid() const { return info_.dwProcessId; }

    // Waits up to timeout_ms for the program to end; true when it has.
    bool WaitExit(DWORD timeout_ms);
    bool Running();
    // The most memory the running program has held at once (its peak working set), 0 unknown.
    uint64_t PeakMemoryBytes() const;

    // A visible top-level dialog of the program with this title (empty: any title) that holds a
    // control of id required_id (0: no requirement). Waits up to timeout_ms.
    HWND WaitDialog(const std::wstring& title, int required_id, DWORD timeout_ms);
    // True when no such dialog shows up within window_ms.
    bool NoDialog(const std::wstring& title, int required_id, DWORD window_ms);

private:
    PROCESS_INFORMATION info_ = {};
    HWND main_ = nullptr;
};

std::wstring WindowText(HWND window);
std::wstring ClassName(HWND window);
std::wstring ControlText(HWND dialog, int id);
// Clicks a button as the user would, without waiting for what the click starts.
void Click(HWND dialog, int id);
bool IsChecked(HWND dialog, int id);
// Presses Escape in the dialog.
void PressEscape(HWND dialog);
// The text of all static controls of a message box.
std::wstring MessageText(HWND box);
// Waits up to timeout_ms until predicate holds.
template <typename F> bool WaitFor(F predicate, DWORD timeout_ms) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (predicate()) {
            return true;
        }
        if (GetTickCount() - start >= timeout_ms) {
            return false;
        }
        Sleep(20);
    }
}

// Widening of our ASCII and code page 949 byte strings.
std::wstring FromCp949(const char* bytes);

} // namespace logmode_test
