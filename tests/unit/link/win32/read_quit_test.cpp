// ReadFrame2534 keeps the calling thread's messages flowing and gives up on the quit message.
#include "link/uart_comm_tav.h"

#include "../debug_capture.h"
#include "os/thread.h"

#include <gtest/gtest.h>

#include <thread>
#include <windows.h>

namespace {

TEST(ReadQuit, QuitMessageEndsTheWaitAtOnce) {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); // the thread's queue exists
    linktest::DebugCapture debug;
    CUartCommTav link;
    PostQuitMessage(0);
    const uint32_t start = os::tick_ms();
    EXPECT_EQ(link.ReadFrame2534(5000, 0, 0x1005, 0, nullptr), 0);
    EXPECT_LT(os::tick_ms() - start, 2000u);
    EXPECT_EQ(debug.lines(), std::vector<std::string>{
                                 "          TAV2534DLL -> CUartCommTav::ReadFrame2534 QUIT \r\n"});
    // The quit message was consumed.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
}

TEST(ReadQuit, OtherMessagesAreDispatchedAndTheWaitGoesOn) {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    CUartCommTav link;
    const DWORD self = GetCurrentThreadId();
    // A thread that keeps posting while the wait runs, then the answer arrives.
    std::thread other([&] {
        for (int i = 0; i < 10; ++i) {
            PostThreadMessageA(self, WM_USER + 1, 0, 0);
            os::sleep_ms(10);
        }
        uint8_t frame[20] = {0x02, 0x11, 0x00, 0x80, 0x00, 0x07, 0x0C, 0x00, 0x05, 0x10,
                             0x00, 0x00, 0x15, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00};
        link.OnReceiveFrameData(frame, 20);
    });
    EXPECT_EQ(link.ReadFrame2534(3000, 0, 0x1005, 0, nullptr), 1);
    other.join();
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_USER + 1, WM_USER + 1, PM_NOREMOVE));
}

} // namespace
