// The link over the real Linux transport: a Unix-domain socket served by the test in the
// devices folder of its own root.
#include "link/uart_comm_tav.h"

#include "../temp_root.h"
#include "../test_bytes.h"
#include "link/link_debug.h"
#include "link/vci_usb.h"
#include "os/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using linktest::Bytes;
using linktest::Hex;

namespace {

// A VCI socket: listens at <root>/devices/{class}/<name>.
class SocketVci {
public:
    explicit SocketVci(const std::string& name) {
        const std::filesystem::path dir =
            std::filesystem::path(linktest::TempRoot()) / "devices" / kVciInterfaceClass;
        std::filesystem::create_directories(dir);
        path_ = (dir / name).string();
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        ::unlink(path_.c_str());
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
    }
    ~SocketVci() {
        Drop();
        ::close(listener_);
        ::unlink(path_.c_str());
    }
    // Waits up to ms for the host to connect.
    bool Accept(int ms = 3000) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) {
            return false;
        }
        conn_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return conn_ >= 0;
    }
    // True when another connection is waiting to be accepted.
    bool Pending(int ms) {
        pollfd p{listener_, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }
    // Reads exactly n bytes (or fewer when the host closes or 3 s pass).
    Bytes Read(size_t n) {
        Bytes out;
        while (out.size() < n) {
            pollfd p{conn_, POLLIN, 0};
            if (::poll(&p, 1, 3000) != 1) {
                break;
            }
            uint8_t buf[4096];
            const ssize_t got = ::recv(conn_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) {
                break;
            }
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }
    void Write(const Bytes& b) {
        ASSERT_EQ(::send(conn_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
    }
    // True when the host closes the current connection within ms.
    bool PeerClosed(int ms) {
        pollfd p{conn_, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) {
            return false;
        }
        uint8_t b;
        return ::recv(conn_, &b, 1, MSG_DONTWAIT) == 0;
    }
    void Drop() {
        if (conn_ >= 0) {
            ::close(conn_);
            conn_ = -1;
        }
    }

private:
    std::string path_;
    int listener_ = -1;
    int conn_ = -1;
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

class LinkSocket : public ::testing::Test {
protected:
    void SetUp() override { (void)linktest::TempRoot(); }
    // Starts the link against vci and waits until it is connected.
    void Open(CUartCommTav& link, SocketVci& vci) {
        link.SelectUsbTransport();
        ASSERT_EQ(link.StartComm(), 1);
        ASSERT_TRUE(vci.Accept());
        ASSERT_TRUE(WaitReady(link, 3000));
        ASSERT_EQ(link.isconnect.load(), 1u);
    }
};

TEST_F(LinkSocket, StopCommOnANeverStartedLinkChangesNothing) {
    CUartCommTav link;
    EXPECT_EQ(link.StopComm(), 1);
    EXPECT_EQ(link.StopComm(), 1);
    EXPECT_EQ(link.isconnect.load(), 0u);
    EXPECT_FALSE(link.UsbReady());
    EXPECT_FALSE(link.ConnectThreadRunning());
}

TEST_F(LinkSocket, OtherTransportSelectorsStartNothing) {
    SocketVci vci("vci");
    CUartCommTav link; // hwType 0 until SelectUsbTransport
    EXPECT_EQ(link.StartComm(), 0);
    EXPECT_FALSE(vci.Pending(700));
    const Bytes cmd = Hex("08 00 45 03 00 00 50 00");
    EXPECT_EQ(link.SendFrame(cmd.data(), 0), 0);
    link.StopComm();
}

TEST_F(LinkSocket, WorkedFramesGoOutByteForByte) {
    SocketVci vci("vci");
    CUartCommTav link;
    Open(link, vci);
    const Bytes query = Hex("08 00 45 03 00 00 50 00");
    ASSERT_EQ(link.SendFrame(query.data(), 0), 1);
    EXPECT_EQ(vci.Read(16), Hex("02 0D 00 80 00 01 08 00 45 03 00 00 50 00 03 31"));
    const Bytes vbatt = Hex("0C 00 0D 10 00 00 2C 00 03 00 00 00");
    ASSERT_EQ(link.SendFrame(vbatt.data(), 1), 1);
    EXPECT_EQ(vci.Read(20), Hex("02 11 00 80 E0 02 0C 00 0D 10 00 00 2C 00 03 00 00 00 03 CE"));

    const Bytes big = linktest::Command(2300, 0x1005);
    ASSERT_EQ(link.SendFrame(big.data(), 1), 1);
    const Bytes wire = vci.Read(2300 + 3 * 8);
    ASSERT_EQ(wire.size(), 2324u);
    const size_t lengths[] = {1105, 1105, 105};
    const uint8_t flags[] = {0x00, 0x00, 0x80};
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tavlink::ReadU16(&wire[at + 1]), lengths[i]);
        EXPECT_EQ(wire[at + 3], flags[i]);
        EXPECT_EQ(wire[at + 5], 3 + i);
        at += lengths[i] + 3;
    }
    link.StopComm();
    EXPECT_FALSE(link.BulkInThreadRunning());
    EXPECT_FALSE(link.ConnectThreadRunning());
}

TEST_F(LinkSocket, AnswersComeBackThroughTheReader) {
    SocketVci vci("vci");
    CUartCommTav link;
    Open(link, vci);
    const Bytes frame = Hex("02 11 00 80 00 07 0C 00 45 03 00 00 55 00 01 00 00 00 03 45");
    // Split in two writes, as a VCI may.
    vci.Write(Bytes(frame.begin(), frame.begin() + 7));
    os::sleep_ms(20);
    vci.Write(Bytes(frame.begin() + 7, frame.end()));
    int count = 0;
    ASSERT_EQ(link.ReadFrame2534(2000, 0, 0x0345, 0, &count), 1);
    EXPECT_EQ(count, 1);
    QueuedMessage m;
    ASSERT_EQ(link.AnswerQueue()->Get(&m, 0, 0x0345), 1);
    EXPECT_EQ(tavlink::ReadU32(m.data() + 8), 1u);
    link.StopComm();
}

TEST_F(LinkSocket, VciAppearingLateIsFoundAndOnlyOneConnectThreadConnects) {
    CUartCommTav link;
    link.SelectUsbTransport();
    ASSERT_EQ(link.StartComm(), 1); // at once, before the VCI is there
    EXPECT_FALSE(link.UsbReady());
    link.ClearConnectStartEvent();  // an open that gave up
    ASSERT_EQ(link.StartComm(), 1); // the next open: the earlier connect thread ends first
    os::sleep_ms(300);
    EXPECT_EQ(link.isconnect.load(), 0u);
    SocketVci vci("vci");
    const uint32_t start = os::tick_ms();
    ASSERT_TRUE(vci.Accept());
    ASSERT_TRUE(WaitReady(link, 3000));
    EXPECT_LT(os::tick_ms() - start, 2500u);
    EXPECT_FALSE(vci.Pending(800)); // no second connection from a stale connect thread
    link.StopComm();
}

TEST_F(LinkSocket, FirstEntryInNameOrderThatAcceptsIsTheVci) {
    const std::filesystem::path dir =
        std::filesystem::path(linktest::TempRoot()) / "devices" / kVciInterfaceClass;
    std::filesystem::create_directories(dir);
    // An entry that is no socket comes first and is skipped.
    std::FILE* f = std::fopen((dir / "a-stale").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    SocketVci second("c-second");
    SocketVci first("b-first");
    CUartCommTav link;
    link.SelectUsbTransport();
    ASSERT_EQ(link.StartComm(), 1);
    ASSERT_TRUE(first.Accept());
    EXPECT_FALSE(second.Pending(600));
    link.StopComm();
}

TEST_F(LinkSocket, LostVciEndsTheReaderAndAWaitAtOnce) {
    SocketVci vci("vci");
    CUartCommTav link;
    Open(link, vci);
    std::thread unplug([&] {
        os::sleep_ms(100);
        vci.Drop(); // unplugged while an answer is awaited
    });
    uint32_t start = os::tick_ms();
    EXPECT_EQ(link.ReadFrame2534(0x7FFFFFFF, 0, 0x1005, 0, nullptr), 0);
    EXPECT_LT(os::tick_ms() - start, 1100u) << "the end of the stream ends the wait";
    unplug.join();
    start = os::tick_ms();
    while (link.BulkInThreadRunning() && os::tick_ms() - start < 2000) {
        os::sleep_ms(5);
    }
    EXPECT_FALSE(link.BulkInThreadRunning());
    EXPECT_EQ(link.isconnect.load(), 0u) << "the reader told the link";
    // Every later wait ends at once too.
    start = os::tick_ms();
    EXPECT_EQ(link.ReadFrame2534(5000, 0, 0x1005, 0, nullptr), 0);
    EXPECT_LT(os::tick_ms() - start, 1000u);
    const Bytes big = linktest::Command(2300, 0x1005);
    EXPECT_EQ(link.SendFrame(big.data(), 1), 0);
    EXPECT_EQ(link.isconnect.load(), 0u);
    EXPECT_FALSE(link.UsbReady());

    // The next start numbers frames from 1 again.
    ASSERT_TRUE(link.StopComm());
    link.SelectUsbTransport();
    ASSERT_EQ(link.StartComm(), 1);
    ASSERT_TRUE(vci.Accept());
    ASSERT_TRUE(WaitReady(link, 3000));
    const Bytes query = Hex("08 00 45 03 00 00 50 00");
    ASSERT_EQ(link.SendFrame(query.data(), 0), 1);
    const Bytes wire = vci.Read(16);
    ASSERT_EQ(wire.size(), 16u);
    EXPECT_EQ(wire[5], 1);
    link.StopComm();
}

TEST_F(LinkSocket, StopEndsBothThreadsAtOnceAndTwiceIsHarmless) {
    SocketVci vci("vci");
    CUartCommTav link;
    Open(link, vci);
    EXPECT_TRUE(link.BulkInThreadRunning());
    const uint32_t start = os::tick_ms();
    EXPECT_EQ(link.StopComm(), 1);
    EXPECT_LT(os::tick_ms() - start, 1000u); // the reader is woken, not waited out
    EXPECT_FALSE(link.BulkInThreadRunning());
    EXPECT_EQ(link.StopComm(), 1);
    link.ClosePGM();
    EXPECT_EQ(vci.Read(1).size(), 0u); // the connection was closed
}

TEST_F(LinkSocket, StopDuringTheSettlingPauseLeavesTheLinkDown) {
    SocketVci vci("vci");
    CUartCommTav link;
    link.SelectUsbTransport();
    ASSERT_EQ(link.StartComm(), 1);
    ASSERT_TRUE(vci.Accept());
    link.StopComm(); // inside UsbInit's 500 ms pause
    os::sleep_ms(700);
    EXPECT_EQ(link.isconnect.load(), 0u);
    EXPECT_FALSE(link.UsbReady());
    EXPECT_FALSE(link.BulkInThreadRunning());
}

} // namespace

namespace {

std::atomic<int> g_blockMs{0};
std::atomic<bool> g_readerEnded{false};

// Stalls the reader inside its delivery (the "Recv NOK" line is written from there).
void StallingSink(const char* text) {
    if (std::strstr(text, "Recv NOK") != nullptr) {
        os::sleep_ms(static_cast<uint32_t>(g_blockMs.load()));
    }
    if (std::strstr(text, "BulkInThread end") != nullptr) {
        g_readerEnded.store(true);
    }
}

TEST_F(LinkSocket, AReaderGivenUpNeverTouchesTheLinkAgain) {
    SocketVci vci("vci");
    auto link = std::make_unique<CUartCommTav>();
    Open(*link, vci);
    tavlink::SetDebugSink(&StallingSink);
    g_blockMs.store(1500);
    // The first frame of a two-frame message: the reader stalls in its delivery.
    const Bytes part(100, 0x41);
    Bytes frame(part.size() + 8);
    frame.resize(
        tavlink::BuildFrame(frame.data(), frame.size(), part.data(), part.size(), 0x00, 0xE0, 1));
    vci.Write(frame);
    os::sleep_ms(100);
    const uint32_t start = os::tick_ms();
    EXPECT_EQ(link->StopComm(), 1);
    const uint32_t took = os::tick_ms() - start;
    EXPECT_GE(took, 900u); // it waited for the reader, then gave it up
    EXPECT_LT(took, 5000u);
    // The link goes away at once; the reader ends later without touching it (AddressSanitizer
    // and ThreadSanitizer watch this).
    link.reset();
    const uint32_t wait_start = os::tick_ms();
    while (!g_readerEnded.load() && os::tick_ms() - wait_start < 5000) {
        os::sleep_ms(10);
    }
    EXPECT_TRUE(g_readerEnded.load());
    tavlink::SetDebugSink(nullptr);
}

} // namespace

namespace {

TEST_F(LinkSocket, ARestartDuringTheSettlingPauseLeavesOneConnection) {
    SocketVci vci("vci");
    CUartCommTav link;
    link.SelectUsbTransport();
    ASSERT_EQ(link.StartComm(), 1);
    ASSERT_TRUE(vci.Accept());
    ASSERT_EQ(link.StartComm(), 1); // the next open comes inside UsbInit's pause
    // The half-opened VCI is let go of, with its reader, before the search starts again.
    EXPECT_TRUE(vci.PeerClosed(1000));
    vci.Drop();
    ASSERT_TRUE(vci.Accept());
    ASSERT_TRUE(WaitReady(link, 3000));
    const Bytes query = Hex("08 00 45 03 00 00 50 00");
    ASSERT_EQ(link.SendFrame(query.data(), 0), 1);
    EXPECT_EQ(vci.Read(16).size(), 16u);
    link.StopComm();
}

} // namespace

namespace {

// The in pipe of a CVciUsb opened on a VCI of the test's own, as the connect thread opens it.
struct OpenedPipe {
    SocketVci vci{"vci"};
    CVciUsb usb{CVciUsb::LookupLocation()};
    std::atomic<uint32_t> run{1};
    bool Open() { return usb.OpenUsbDevice() && usb.OpenBulkIn("PIPE00") && vci.Accept(); }
};

// While a caller reads the pipe itself the reader's wait does not end for bytes, but still
// for the end of the stream; bytes the callers leave end it as soon as the last one stops.
// A lease taken ahead of a write ends with the writer's read, or by itself.
TEST_F(LinkSocket, BytesACallerReadsItselfDoNotEndTheReadersWait) {
    enum class Peer { Writes, Closes };
    struct Case {
        const char* name;
        bool ahead; // a lease taken ahead of a write, before the callers begin
        int begun;  // callers that start reading the pipe themselves
        int ended;  // of those, how many stop before the reader waits
        Peer peer;  // what the VCI does meanwhile
        CVciUsb::ReadResult wait;
    };
    const Case cases[] = {
        {"nobody reads: bytes wake the reader", false, 0, 0, Peer::Writes,
         CVciUsb::ReadResult::Data},
        {"a caller reads", false, 1, 0, Peer::Writes, CVciUsb::ReadResult::Idle},
        {"one of two callers stopped", false, 2, 1, Peer::Writes, CVciUsb::ReadResult::Idle},
        {"both stopped: the bytes left wake it", false, 2, 2, Peer::Writes,
         CVciUsb::ReadResult::Data},
        {"the stream ends while a caller reads", false, 1, 0, Peer::Closes,
         CVciUsb::ReadResult::Data},
        {"a lease outlives no read: it runs out", true, 0, 0, Peer::Writes,
         CVciUsb::ReadResult::Data},
        {"a lease ends with the writer's read", true, 1, 1, Peer::Writes,
         CVciUsb::ReadResult::Data},
        {"a lease run out leaves a caller reading", true, 1, 0, Peer::Writes,
         CVciUsb::ReadResult::Idle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedPipe pipe;
        ASSERT_TRUE(pipe.Open());
        if (c.ahead) {
            pipe.usb.CallerReadsAhead();
            pipe.usb.CallerReadsAhead(); // a batch's later frames take no second lease
        }
        for (int i = 0; i < c.begun; ++i) {
            pipe.usb.CallerReadsBegin();
        }
        if (c.peer == Peer::Writes) {
            pipe.vci.Write(Hex("02 03 00 80"));
        } else {
            pipe.vci.Drop();
        }
        for (int i = 0; i < c.ended; ++i) {
            pipe.usb.CallerReadsEnd();
        }
        EXPECT_EQ(pipe.usb.WaitReadable(pipe.run, 200), c.wait);
        uint8_t buf[16];
        size_t got = 0;
        const CVciUsb::ReadResult read = pipe.usb.ReadNow(buf, sizeof buf, &got);
        EXPECT_EQ(read,
                  c.peer == Peer::Writes ? CVciUsb::ReadResult::Data : CVciUsb::ReadResult::Failed);
        for (int i = c.ended; i < c.begun; ++i) {
            pipe.usb.CallerReadsEnd();
        }
        // Taken by whoever read it, the pipe is quiet; the reader waits for it again.
        EXPECT_EQ(pipe.usb.WaitReadable(pipe.run, c.peer == Peer::Writes ? 50 : 0),
                  c.peer == Peer::Writes ? CVciUsb::ReadResult::Idle : CVciUsb::ReadResult::Data);
    }
}

} // namespace
