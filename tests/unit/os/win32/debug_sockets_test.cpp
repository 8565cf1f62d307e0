// Debug output as a debug-output viewer receives it, and Windows Sockets start-up.
#include "os/debug.h"

#include <winsock2.h>

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace {

// A DBWIN listener: the shared buffer and the two events through which OutputDebugStringA
// hands its text to a viewer when no debugger is attached. The names are machine-wide.
class DbwinListener {
public:
    DbwinListener() {
        ready_ = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
        data_ = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
        mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                      "DBWIN_BUFFER");
        if (mapping_ != nullptr) {
            view_ = static_cast<const char*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 4096));
        }
    }
    ~DbwinListener() {
        if (view_ != nullptr) {
            UnmapViewOfFile(view_);
        }
        for (HANDLE h : {mapping_, data_, ready_}) {
            if (h != nullptr) {
                CloseHandle(h);
            }
        }
    }
    bool ok() const { return ready_ && data_ && view_; }

    // Sends text through the debug channel and returns what this process put into the buffer
    // (texts of other processes are passed over), or "<none>" when nothing came in 2 s.
    std::string capture(const char* text) {
        SetEvent(ready_);
        os::debug_output(text);
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < 2000) {
            if (WaitForSingleObject(data_, 200) != WAIT_OBJECT_0) {
                continue;
            }
            DWORD pid = 0;
            std::memcpy(&pid, view_, sizeof pid);
            const char* msg = view_ + sizeof pid;
            std::string got(msg, strnlen(msg, 4096 - sizeof pid));
            SetEvent(ready_);
            if (pid == GetCurrentProcessId()) {
                return got;
            }
        }
        return "<none>";
    }

private:
    HANDLE ready_ = nullptr;
    HANDLE data_ = nullptr;
    HANDLE mapping_ = nullptr;
    const char* view_ = nullptr;
};

TEST(DebugOutput, TextReachesTheViewerUnchanged) {
    DbwinListener listener;
    ASSERT_TRUE(listener.ok()) << GetLastError();
    const char* texts[] = {
        "          TAV2534DLL -> initialization start.\r\n", "SSM4 In\n",
        "NAME   - > C:\\TOOLS\\HOST.EXE",        // no line end is added
        "\xc5\xeb\xbd\xc5 \xbf\xa1\xb7\xaf\r\n", // 8-bit code page text passes byte for byte
    };
    for (const char* text : texts) {
        EXPECT_EQ(listener.capture(text), text);
    }
}

TEST(Sockets, StartupMakesSocketsUsable) {
    ASSERT_TRUE(os::sockets_startup());
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(s, INVALID_SOCKET) << WSAGetLastError();
    if (s != INVALID_SOCKET) {
        closesocket(s);
    }
    os::sockets_cleanup();
}

} // namespace
