// The USB side of the link: the connect thread (looks for the VCI every 500 ms, then
// UsbInit), BulkInThread (reads chunks and feeds the receive path) and DestroyUSB.
//
// Giving a thread up: DestroyUSB waits 1,000 ms for each thread. A thread that is still
// running then is detached, and it can no longer reach the link: the connect thread touches
// the link only under usbLock_ while its run flag is 1 (DestroyUSB clears it under that
// lock), and the reader hands a chunk to the link only under its delivery lock while it is
// not abandoned (DestroyUSB sets that under the same lock, so a delivery in progress
// finishes first). The handles and buffers such a thread still uses are its own reference
// to the CVciUsb and are closed when it ends.
//
// DestroyUSB never waits for the thread it runs on: on Windows the unload runs on a thread of
// ours when that thread drops the last reference on the module, inside the loader lock.
#include "link/usb_threads.h"

#include "link/link_debug.h"
#include "link/uart_comm_tav.h"
#include "os/thread.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

constexpr uint32_t kThreadWaitMs = 1000;
constexpr uint32_t kRetryMs = 500;
constexpr uint32_t kSettleMs = 500;
// The reader looks at its run flag this often while it waits for a write to end.
constexpr uint32_t kWriteEndWaitMs = 100;

} // namespace

void UsbInit(ConnectControl& control, const std::shared_ptr<CVciUsb>& usb) {
    std::snprintf(usb->pipeNames[0], sizeof usb->pipeNames[0], "%s", kBulkInPipeName);
    std::snprintf(usb->pipeNames[1], sizeof usb->pipeNames[1], "%s", kBulkOutPipeName);
    // On failure the handles opened so far close with usb when this thread lets go of it.
    if (!usb->OpenBulkOut(usb->pipeNames[1]) || !usb->OpenBulkIn(usb->pipeNames[0])) {
        return;
    }
    {
        os::Lock hold(*control.linkLock);
        if (control.run.load() == 0 || !control.link->AdoptVci(control, usb)) {
            return;
        }
    }
    // The VCI settles before the link is declared ready; a stop ends the pause early.
    const uint32_t until = os::tick_ms() + kSettleMs;
    for (;;) {
        const int32_t left = static_cast<int32_t>(until - os::tick_ms());
        if (left <= 0 || control.run.load() == 0) {
            break;
        }
        control.wake.wait(static_cast<uint32_t>(left));
    }
    os::Lock hold(*control.linkLock);
    if (control.run.load() != 0) {
        control.link->FinishVciOpen(control);
    }
}

unsigned ConnectThreadMain(void* arg) {
    std::shared_ptr<ConnectControl> control(
        std::move(*static_cast<std::shared_ptr<ConnectControl>*>(arg)));
    delete static_cast<std::shared_ptr<ConnectControl>*>(arg);
    auto usb = std::make_shared<CVciUsb>(control->location);
    while (control->run.load() != 0) {
        if (control->stop.exchange(0) != 0) {
            break;
        }
        if (control->start.load() == 0) {
            control->wake.wait(os::kInfinite);
            continue;
        }
        if (usb->OpenUsbDevice()) {
            UsbInit(*control, usb);
            break;
        }
        control->wake.wait(kRetryMs); // a stop or a new start ends the pause early
    }
    usb.reset();
    control->ended.store(1);
    return 0;
}

namespace {

// Under ctx.deliver, after the link took bytes or rescanned: when the reader must look again
// without a byte coming.
void NoteRescanTime(BulkInContext& ctx) {
    const int due = ctx.link->IdleRescanDueMs();
    ctx.rescanAt.store(os::tick_ms() + static_cast<uint32_t>(due < 0 ? 0 : due));
    ctx.rescanDue.store(due >= 0);
}

// How long the reader may wait for bytes: until the rescan is due, else without limit.
int IdleWaitMs(const BulkInContext& ctx) {
    if (!ctx.rescanDue.load()) {
        return -1;
    }
    const auto left = static_cast<int32_t>(ctx.rescanAt.load() - os::tick_ms());
    return left < 0 ? 0 : left;
}

// No byte came while a frame was incomplete: the link rescans it, unless it let go.
void DeliverIdle(BulkInContext& ctx) {
    os::Lock hold(ctx.deliver);
    if (!ctx.abandoned && ctx.run.load() != 0) {
        ctx.link->OnReceiveIdle();
        NoteRescanTime(ctx);
    }
}

} // namespace

CVciUsb::ReadResult ReadAndDeliver(BulkInContext& ctx, uint8_t* buf) {
    size_t got = 0;
    const CVciUsb::ReadResult read = ctx.usb->ReadNow(buf, kBulkReadSize, &got);
    if (read == CVciUsb::ReadResult::Data) {
        if (buf == ctx.usb->readData) {
            ctx.usb->readCount = static_cast<uint32_t>(got);
        }
        ctx.link->OnReceiveFrameData(buf, static_cast<int>(got));
        NoteRescanTime(ctx);
    }
    return read;
}

bool DeliverWaitingInput(BulkInContext& ctx) {
    uint8_t buf[kBulkReadSize];
    std::unique_lock<os::CriticalSection> hold(ctx.deliver, std::try_to_lock);
    if (!hold.owns_lock() || ctx.abandoned || ctx.run.load() == 0 || ctx.usb->sending.Busy()) {
        return false;
    }
    // A failed read is left to the reader, which finds the same end of the stream.
    return ReadAndDeliver(ctx, buf) == CVciUsb::ReadResult::Data;
}

namespace {
// Unplugged, or the stream ended: told at once, so that no call waits for an answer that
// cannot come; unless the link already let this reader go.
void ReportLinkLost(BulkInContext& ctx) {
    os::Lock hold(ctx.deliver);
    if (!ctx.abandoned && ctx.run.load() != 0) {
        ctx.link->OnLinkLost();
    }
}
} // namespace

unsigned BulkInThread(void* arg) {
    std::shared_ptr<BulkInContext> ctx(
        std::move(*static_cast<std::shared_ptr<BulkInContext>*>(arg)));
    delete static_cast<std::shared_ptr<BulkInContext>*>(arg);
    CVciUsb& usb = *ctx->usb;
    // Reads land in the read buffer of this thread's own CVciUsb, which nobody else touches,
    // and are handed to the link from there (no copy) only while the link still accepts them.
    while (ctx->run.load() != 0) {
        if (usb.sending.Busy()) {
            // No read is started while a frame is being written. The reader sleeps until the
            // writer says the write ended, rather than spinning: on a busy processor a spin
            // would keep the writer itself from finishing.
            usb.sending.AwaitEnd(kWriteEndWaitMs);
            continue;
        }
        if (!usb.InPipeValid()) {
            tavlink::DebugText("CVci USB -> INVALID_HANDLE_VALUE.\r\n");
            break;
        }
        if (CVciUsb::SharedReads()) {
            // The bytes are read under the delivery lock, as a waiting caller reads them
            // (DeliverWaitingInput): whoever comes first takes them, in stream order.
            CVciUsb::ReadResult read = usb.WaitReadable(ctx->run, IdleWaitMs(*ctx));
            if (read == CVciUsb::ReadResult::Idle) {
                DeliverIdle(*ctx);
                continue;
            }
            if (read == CVciUsb::ReadResult::Data) {
                os::Lock hold(ctx->deliver);
                if (ctx->abandoned || ctx->run.load() == 0) {
                    break;
                }
                read = ReadAndDeliver(*ctx, usb.readData);
                if (read != CVciUsb::ReadResult::Failed) {
                    continue;
                }
                ctx->link->OnLinkLost();
                break;
            }
            if (read == CVciUsb::ReadResult::Failed) {
                ReportLinkLost(*ctx);
            }
            break;
        }
        size_t got = 0;
        const CVciUsb::ReadResult read =
            usb.ReadChunk(usb.readData, kBulkReadSize, &got, ctx->run, IdleWaitMs(*ctx));
        if (read == CVciUsb::ReadResult::Idle) {
            DeliverIdle(*ctx);
            continue;
        }
        if (read == CVciUsb::ReadResult::Failed) {
            ReportLinkLost(*ctx);
            break;
        }
        if (read != CVciUsb::ReadResult::Data) {
            break;
        }
        if (got == 0) {
            continue;
        }
        os::Lock hold(ctx->deliver);
        if (ctx->abandoned || ctx->run.load() == 0) {
            break;
        }
        usb.readCount = static_cast<uint32_t>(got);
        ctx->link->OnReceiveFrameData(usb.readData, static_cast<int>(got));
        NoteRescanTime(*ctx);
    }
    ctx->m_bIsBulkThreadStopped.store(1);
    tavlink::DebugText("          TAV2534DLL - > BulkInThread end\r\n");
    return 0;
}

bool CUartCommTav::AdoptVci(ConnectControl& control, std::shared_ptr<CVciUsb> usb) {
    auto ctx = std::make_shared<BulkInContext>();
    ctx->link = this;
    ctx->usb = usb;
    auto* arg = new std::shared_ptr<BulkInContext>(ctx);
    os::Thread* thread = os::Thread::start(BulkInThread, arg, os::ThreadPriority::Normal);
    if (thread == nullptr) {
        delete arg;
        return false;
    }
    (void)control;
    m_VciUsbDlg = std::move(usb);
    reader_ = std::move(ctx);
    m_ReadThread = thread;
    usbActive_.store(1);
    return true;
}

void CUartCommTav::FinishVciOpen(ConnectControl& control) {
    (void)control;
    // Connected first: whoever sees the VCI ready may send at once.
    isconnect.store(1);
    usbReady_.store(1);
}

std::shared_ptr<CVciUsb> CUartCommTav::CurrentVci() {
    os::Lock hold(*usbLock_);
    return m_VciUsbDlg;
}

std::shared_ptr<BulkInContext> CUartCommTav::CurrentReader() {
    os::Lock hold(*usbLock_);
    return reader_;
}

bool CUartCommTav::ConnectThreadRunning() {
    os::Lock hold(*usbLock_);
    return connectThread_ != nullptr && connectThread_->running();
}

bool CUartCommTav::BulkInThreadRunning() {
    os::Lock hold(*usbLock_);
    return m_ReadThread != nullptr && reader_->m_bIsBulkThreadStopped.load() == 0;
}

void CUartCommTav::StopConnectThread() {
    std::shared_ptr<ConnectControl> control;
    os::Thread* thread = nullptr;
    {
        os::Lock hold(*usbLock_);
        control = std::move(connect_);
        thread = connectThread_;
        connectThread_ = nullptr;
        if (control) {
            control->start.store(0);
            control->run.store(0);
            control->stop.store(1);
        }
    }
    if (control) {
        control->wake.set();
    }
    if (thread != nullptr) {
        if (control && control->ended.load() == 0 && !thread->is_current()) {
            thread->wait(kThreadWaitMs);
        }
        thread->release(); // reaped when it ended, detached when it is given up
    }
}

void CUartCommTav::DestroyUSB() {
    usbReady_.store(0);
    StopConnectThread();
    if (usbActive_.load() == 0) {
        return;
    }
    std::shared_ptr<BulkInContext> ctx;
    std::shared_ptr<CVciUsb> usb;
    os::Thread* thread = nullptr;
    {
        os::Lock hold(*usbLock_);
        ctx = std::move(reader_);
        usb = std::move(m_VciUsbDlg);
        thread = m_ReadThread;
        m_ReadThread = nullptr;
    }
    bool abandoned = false;
    const bool onReader = thread != nullptr && thread->is_current();
    if (thread != nullptr) {
        if (onReader) {
            // The reader tears the link down itself: it reads no more once this returns.
            ctx->run.store(0);
        } else if (ctx->m_bIsBulkThreadStopped.load() == 0) {
            ctx->run.store(0);
            usb->WakeReader();
            usb->sending.Wake();
            if (!thread->wait(kThreadWaitMs)) {
                usb->AbortReads();
                os::Lock hold(ctx->deliver);
                ctx->abandoned = true;
                abandoned = true;
            }
        }
        thread->release();
    }
    if (ctx && !onReader) {
        // A waiting caller reads the pipe only under the delivery lock while run is 1: once
        // this lock was held with run 0, none reads it any more, and it can be closed.
        ctx->run.store(0);
        os::Lock barrier(ctx->deliver);
    }
    if (usb) {
        usb->CloseBulkOut();
        if (!abandoned) {
            // The reader has ended: nothing uses the in pipe any more.
            usb->CloseBulkIn();
        }
        usb->CloseDevice();
    }
    usbActive_.store(0);
}
