// The link object: construction, start, the send path, stop and tear-down.
#include "link/uart_comm_tav.h"

#include "link/frame_codec.h"
#include "link/le_bytes.h"
#include "link/receive_state.h"
#include "link/usb_threads.h"
#include "link/vci_usb.h"
#include "os/thread.h"

#include <cstring>

CUartCommTav::CUartCommTav()
    : pRcvAllMsgQueue(std::make_unique<CMessageQueue>()),
      m_AnswerQueue(std::make_unique<CMessageQueue>()),
      recv_(std::make_unique<LinkReceiveState>(this)),
      usbLock_(std::make_shared<os::CriticalSection>()),
      lookupLocation_(CVciUsb::LookupLocation()) {
    pRcvAllMsgQueue->SetLaneLimit(kReceivedMessageCode, kReceiveQueueMessages, kReceiveQueueBytes);
    pRcvAllMsgQueue->SetAnswerLimit(kAnswersPerCode);
    m_AnswerQueue->SetAnswerLimit(kAnswersPerCode);
}

CUartCommTav::~CUartCommTav() {
    // No thread may outlive the object it feeds.
    DestroyUSB();
}

int CUartCommTav::StartComm() {
    // At most one connect thread, one UsbInit and one reader: an earlier connect thread
    // (parked after an open that timed out) ends first, together with its start event, and
    // when the link is not connected, so does a VCI that such a thread had half opened.
    if (isconnect.load() == 0) {
        DestroyUSB();
    } else {
        StopConnectThread();
    }
    linkEnded_.store(0);
    auto control = std::make_shared<ConnectControl>();
    control->link = this;
    control->linkLock = usbLock_;
    control->location = lookupLocation_;
    auto* arg = new std::shared_ptr<ConnectControl>(control);
    os::Thread* thread = os::Thread::start(ConnectThreadMain, arg, os::ThreadPriority::Highest);
    if (thread == nullptr) {
        delete arg;
    }

    std::shared_ptr<BulkInContext> reader;
    std::shared_ptr<CVciUsb> usb;
    {
        os::Lock hold(*usbLock_);
        connect_ = control;
        connectThread_ = thread;
        reader = reader_;
        usb = m_VciUsbDlg;
    }
    {
        // A reader left running (isconnect already 1) must not see the reset half done.
        std::unique_ptr<os::Lock> hold;
        if (reader) {
            hold = std::make_unique<os::Lock>(reader->deliver);
        }
        recv_->collector.Reset();
        recv_->incomplete.store(false);
    }
    std::memset(frameBuffer_, 0, sizeof frameBuffer_);
    sequence_ = 0;
    batchOpen_ = false;
    if (usb) {
        usb->sending.End();
    }

    if (isconnect.load() == 1) {
        return 1;
    }
    int result = 0;
    if (hwType == kHwTypeUsb && thread != nullptr) {
        control->start.store(1);
        control->wake.set();
        result = 1;
    }
    return result;
}

namespace {

bool SendOneFrame(void* ctx, const uint8_t* frame, size_t len) {
    return static_cast<CUartCommTav*>(ctx)->SendData(frame, static_cast<int>(len)) != 0;
}

} // namespace

int CUartCommTav::SendFrame(const uint8_t* command, int option) {
    if (command == nullptr) {
        return 0;
    }
    const size_t len = tavlink::ReadU16(command);
    if (len == 0) {
        return 1;
    }
    if (len > sizeof commandBuffer_) {
        // Longer than any command can be: refused whole rather than read past its end.
        return 0;
    }
    std::memcpy(commandBuffer_, command, len);
    if (len >= tavlink::kCommandHeaderSize) {
        // A write batch is one operation: its later commands are no new start.
        const uint32_t code = tavlink::ReadU16(commandBuffer_ + 2);
        const bool continues = code == kWriteCode && batchOpen_;
        batchOpen_ = code == kWriteCode && tavlink::ReadU16(commandBuffer_ + 4) != 0;
        if (!continues) {
            DropLateAnswers(code);
        }
    }
    const uint8_t marker = option == 1 ? tavlink::kClassJ2534 : tavlink::kClassFirmware;
    if (!tavlink::EncodeFrames(commandBuffer_, len, marker, &sequence_, frameBuffer_,
                               sizeof frameBuffer_, SendOneFrame, this, segmentSizeLimit_)) {
        batchOpen_ = false;
        StopComm();
        return 0;
    }
    return 1;
}

int CUartCommTav::SendData(const uint8_t* frame, int length) {
    std::shared_ptr<CVciUsb> usb = CurrentVci();
    if (!usb) {
        return 0;
    }
    usb->CallerReadsAhead(); // the answer to this is read by the caller that waits for it
    usb->sending.Begin();
    const int result = hwType == kHwTypeUsb && usb->BulkWrite(frame, length) ? 1 : 0;
    usb->sending.End();
    return result;
}

int CUartCommTav::StopComm() {
    isconnect.store(0);
    linkEnded_.store(1);
    DestroyUSB();
    return 1;
}

void CUartCommTav::OnLinkLost() {
    isconnect.store(0);
    linkEnded_.store(1);
    if (pRcvAllMsgQueue) {
        pRcvAllMsgQueue->Signal().set(); // wakes a waiter, which then finds the link ended
    }
}

void CUartCommTav::ClosePGM() {
    if (hwType == kHwTypeUsb) {
        DestroyUSB();
    }
}

void CUartCommTav::OnDestroy() {
    // The reader feeds pRcvAllMsgQueue: stop it before the queues go away.
    DestroyUSB();
    PurgeQueues(kAnyKey);
    if (pRcvAllMsgQueue) {
        pRcvAllMsgQueue->Clear();
        pRcvAllMsgQueue.reset();
    }
    if (m_AnswerQueue) {
        m_AnswerQueue->Clear();
        m_AnswerQueue.reset();
    }
    ClosePGM();
}

bool CUartCommTav::UsbReady() const {
    return usbReady_.load() != 0;
}

void CUartCommTav::ClearConnectStartEvent() {
    os::Lock hold(*usbLock_);
    if (connect_) {
        connect_->start.store(0);
    }
}
