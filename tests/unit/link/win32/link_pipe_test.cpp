// The link over the real Windows transport: TAVJ2534_DEVICE names an interface pipe that
// the test serves, with its PIPE01 (host writes) and PIPE00 (host reads).
#include "link/uart_comm_tav.h"

#include "../test_bytes.h"
#include "os/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

using linktest::Bytes;
using linktest::Hex;

namespace {

// A VCI of named pipes. The interface pipe accepts every connection (the lookup opens it
// once per pipe it refreshes) and carries nothing.
class PipeVci {
public:
    PipeVci() {
        base_ = "\\\\.\\pipe\\tavlink-" + std::to_string(GetCurrentProcessId());
        out_ = Make(base_ + "\\PIPE01", 1);
        in_ = Make(base_ + "\\PIPE00", 1);
        acceptor_ = std::thread([this] { AcceptInterface(); });
        pipes_ = std::thread([this] {
            outConnected_.store(Connect(out_));
            inConnected_.store(Connect(in_));
            pipesDone_.store(true);
        });
    }
    ~PipeVci() {
        stop_.store(true);
        // Unblock the acceptor with one last connection of our own.
        HANDLE h = CreateFileA(base_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        acceptor_.join();
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
        for (HANDLE c : interfaces_) {
            DisconnectNamedPipe(c);
            CloseHandle(c);
        }
        // A host that never came leaves the pipe thread waiting: connect ourselves.
        std::vector<HANDLE> unblock;
        for (const char* name : {"\\PIPE01", "\\PIPE00"}) {
            if (!pipesDone_.load()) {
                unblock.push_back(CreateFileA((base_ + name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                              0, nullptr, OPEN_EXISTING, 0, nullptr));
            }
        }
        pipes_.join();
        for (HANDLE u : unblock) {
            if (u != INVALID_HANDLE_VALUE) {
                CloseHandle(u);
            }
        }
        Close(&out_);
        Close(&in_);
    }
    const std::string& base() const { return base_; }
    // Waits up to 5 s for the host to open both data pipes.
    bool WaitPipes() {
        const uint32_t start = os::tick_ms();
        while (!pipesDone_.load() && os::tick_ms() - start < 5000) {
            os::sleep_ms(5);
        }
        return outConnected_.load() && inConnected_.load();
    }
    Bytes Read(size_t n) {
        Bytes out(n);
        size_t got = 0;
        while (got < n) {
            DWORD r = 0;
            if (!ReadFile(out_, out.data() + got, static_cast<DWORD>(n - got), &r, nullptr) ||
                r == 0) {
                break;
            }
            got += r;
        }
        out.resize(got);
        return out;
    }
    bool Write(const Bytes& b) {
        DWORD w = 0;
        return WriteFile(in_, b.data(), static_cast<DWORD>(b.size()), &w, nullptr) && w == b.size();
    }
    // Unplugged: both data pipes go away.
    void Drop() {
        Close(&in_);
        Close(&out_);
    }

private:
    static HANDLE Make(const std::string& name, DWORD instances) {
        return CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, instances, 65536,
                                65536, 0, nullptr);
    }
    static bool Connect(HANDLE h) {
        return ConnectNamedPipe(h, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    }
    static void Close(HANDLE* h) {
        if (*h != INVALID_HANDLE_VALUE) {
            DisconnectNamedPipe(*h);
            CloseHandle(*h);
            *h = INVALID_HANDLE_VALUE;
        }
    }
    void AcceptInterface() {
        while (!stop_.load()) {
            HANDLE h = Make(base_, PIPE_UNLIMITED_INSTANCES);
            if (h == INVALID_HANDLE_VALUE) {
                return;
            }
            Connect(h);
            interfaces_.push_back(h);
        }
    }

    std::string base_;
    HANDLE out_ = INVALID_HANDLE_VALUE;
    HANDLE in_ = INVALID_HANDLE_VALUE;
    std::thread acceptor_;
    std::thread pipes_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> outConnected_{false};
    std::atomic<bool> inConnected_{false};
    std::atomic<bool> pipesDone_{false};
    std::vector<HANDLE> interfaces_;
};

bool WaitReady(CUartCommTav& link, uint32_t ms) {
    const uint32_t start = os::tick_ms();
    while (!link.UsbReady()) {
        if (os::tick_ms() - start > ms) {
            return false;
        }
        os::sleep_ms(10);
    }
    return true;
}

class LinkPipe : public ::testing::Test {
protected:
    void SetUp() override { _putenv_s("TAVJ2534_DEVICE", vci.base().c_str()); }
    void TearDown() override { _putenv_s("TAVJ2534_DEVICE", ""); }
    void Open(CUartCommTav& link) {
        link.SelectUsbTransport();
        ASSERT_EQ(link.StartComm(), 1);
        ASSERT_TRUE(vci.WaitPipes());
        ASSERT_TRUE(WaitReady(link, 3000));
    }
    PipeVci vci;
};

TEST_F(LinkPipe, FramesGoOutAndAnswersComeBack) {
    CUartCommTav link;
    Open(link);
    const Bytes query = Hex("08 00 45 03 00 00 50 00");
    ASSERT_EQ(link.SendFrame(query.data(), 0), 1);
    EXPECT_EQ(vci.Read(16), Hex("02 0D 00 80 00 01 08 00 45 03 00 00 50 00 03 31"));
    const Bytes vbatt = Hex("0C 00 0D 10 00 00 2C 00 03 00 00 00");
    ASSERT_EQ(link.SendFrame(vbatt.data(), 1), 1);
    EXPECT_EQ(vci.Read(20), Hex("02 11 00 80 E0 02 0C 00 0D 10 00 00 2C 00 03 00 00 00 03 CE"));

    ASSERT_TRUE(vci.Write(Hex("02 11 00 80 00 07 0C 00 45 03 00 00 55 00 01 00 00 00 03 45")));
    int count = 0;
    ASSERT_EQ(link.ReadFrame2534(3000, 0, 0x0345, 0, &count), 1);
    EXPECT_EQ(count, 1);

    const uint32_t start = os::tick_ms();
    EXPECT_EQ(link.StopComm(), 1);
    EXPECT_LT(os::tick_ms() - start, 1000u); // the pending read is woken, not waited out
    EXPECT_FALSE(link.BulkInThreadRunning());
    EXPECT_EQ(link.StopComm(), 1);
}

TEST_F(LinkPipe, LostVciEndsTheReaderAndEveryWaitAndTheNextSendFails) {
    CUartCommTav link;
    Open(link);
    vci.Drop();
    const uint32_t start = os::tick_ms();
    while (link.BulkInThreadRunning() && os::tick_ms() - start < 2000) {
        os::sleep_ms(5);
    }
    EXPECT_FALSE(link.BulkInThreadRunning());
    EXPECT_EQ(link.isconnect.load(), 0u) << "the reader told the link";
    // A wait has nothing left to wait for: it ends at once.
    const uint32_t waitStart = os::tick_ms();
    EXPECT_EQ(link.ReadFrame2534(5000, 0, 0x1005, 0, nullptr), 0);
    EXPECT_LT(os::tick_ms() - waitStart, 1000u);
    const Bytes query = Hex("08 00 45 03 00 00 50 00");
    EXPECT_EQ(link.SendFrame(query.data(), 0), 0);
    EXPECT_EQ(link.isconnect.load(), 0u);
}

} // namespace

namespace {

TEST(LinkClassLookup, NoVciOfTheClassKeepsSearchingAndStopsCleanly) {
    _putenv_s("TAVJ2534_DEVICE", "");
    CUartCommTav link; // the SetupAPI class lookup: Wine has no such device
    link.SelectUsbTransport();
    ASSERT_EQ(link.StartComm(), 1);
    os::sleep_ms(1200); // a few searches
    EXPECT_FALSE(link.UsbReady());
    EXPECT_EQ(link.isconnect.load(), 0u);
    EXPECT_TRUE(link.ConnectThreadRunning());
    const uint32_t start = os::tick_ms();
    EXPECT_EQ(link.StopComm(), 1);
    EXPECT_LT(os::tick_ms() - start, 1000u);
    EXPECT_FALSE(link.ConnectThreadRunning());
}

} // namespace
