// CUartCommTav: the J2534 core's only road to the VCI. Cuts commands into frames, writes
// them to the USB transport, and hands the answers that the receive path queued to the
// waiting operation. One link object per loaded library, owned by the core.
#pragma once

#include "link/drop_report.h"
#include "link/message_queue.h"
#include "os/mutex.h"
#include "pools/channel_table.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

inline constexpr uint32_t kHwTypeUsb = 4;
inline constexpr uint32_t kReceivedMessageCode = 0x1004; // vehicle messages, keyed by channel
inline constexpr uint32_t kWriteCode = 0x1005;           // one answer per batch of writes
// The answers the library waits for: the firmware-version query and 0x1000-0x100D but the
// received messages and the two unused codes. Any other code is dropped on arrival.
constexpr bool IsAnswerCode(uint32_t code) {
    return code == 0x0345 || (code >= 0x1000 && code <= 0x100D && code != kReceivedMessageCode &&
                              code != 0x100B && code != 0x100C);
}
inline constexpr int kCommandBufferSize = 4508;
inline constexpr int kFrameBufferSize = 4520;
inline constexpr int kSegmentSizeLimit = 1100;
// Window messages that a wait of the caller's thread dispatches at a time.
inline constexpr int kPumpBatch = 21;
// Each channel's receive queue holds at most this many received messages and bytes; further
// messages are dropped and counted.
inline constexpr size_t kReceiveQueueMessages = 65536;
inline constexpr size_t kReceiveQueueBytes = 32u << 20;
// Answers kept per function code in each queue, the oldest dropped first: one command is
// outstanding at a time, so more are late answers of operations that gave up.
inline constexpr size_t kAnswersPerCode = 16;

class CVciUsb;
struct LinkReceiveState;
struct ConnectControl;
struct BulkInContext;
namespace os {
class Thread;
}

class CUartCommTav {
public:
    CUartCommTav();
    virtual ~CUartCommTav();
    CUartCommTav(const CUartCommTav&) = delete;
    CUartCommTav& operator=(const CUartCommTav&) = delete;

    void SelectUsbTransport() { hwType = kHwTypeUsb; }
    // 1 when the transport was started (for USB at once, before the VCI is found).
    int StartComm();
    // Frames and writes a command (u16 length first). option 1: class marker 0xE0, 0: 0x00.
    // 1 when every frame was written; 0 otherwise, and the link has been stopped.
    int SendFrame(const uint8_t* command, int option);
    int SendData(const uint8_t* frame, int length);
    // Waits for answers matching (key, code) and moves them to the answer queue.
    int ReadFrame2534(int dwWaitTime, uint32_t key, uint32_t code, int nWaitReceiveCnt,
                      int* nTmpReceivedCnt);
    // Discards entries matching (key, any code) from the answer queue and pRcvAllMsgQueue,
    // and the count of the key's dropped messages.
    void PurgeQueues(uint32_t key);
    // How many received messages of the channel key were dropped because its queue was full,
    // since the last call or purge.
    uint64_t TakeDroppedCount(uint32_t key);
    // What the receive path dropped on arrival so far, of each kind.
    uint64_t ArrivalDrops(RecvDrop kind) const;
    // Late answers dropped before a command of their code went out, so far.
    uint64_t LateAnswersDropped() const { return lateDropped_.load(); }
    // The receive side saw no byte for this long while a frame was incomplete: that frame is
    // scanned again from the byte after its start marker. Bytes of the VCI stay in order: the
    // caller holds the reader's delivery lock, as a reader does.
    static constexpr uint32_t kIncompleteFrameMs = 1000;
    // Milliseconds from now until an incomplete frame is due for that rescan; -1 when none.
    int IdleRescanDueMs() const;
    // Runs the rescan when it is due.
    void OnReceiveIdle();
    int StopComm();
    void ClosePGM();
    void OnDestroy();

    // The receive path's entry: one call per completed bulk read (1..4,500 bytes).
    int OnReceiveFrameData(const uint8_t* chunk, int length);
    // The reader's read failed or the stream ended: the VCI is gone. isconnect becomes 0 and
    // a waiting ReadFrame2534 returns at once (BulkInThread, under its delivery lock).
    void OnLinkLost();

    CMessageQueue* AnswerQueue() { return m_AnswerQueue.get(); }
    CMessageQueue* RcvAllMsgQueue() { return pRcvAllMsgQueue.get(); }

    // The USB ready flag, set by the connect thread once the VCI is open.
    bool UsbReady() const;
    // Parks the connect thread: the core's open does this when it gives up.
    void ClearConnectStartEvent();

    // For tests and diagnostics: whether the link's connect thread and BulkInThread run.
    bool ConnectThreadRunning();
    bool BulkInThreadRunning();

    std::atomic<uint32_t> isconnect{0};
    uint32_t hwType = 0;

    CChannelTable m_Channels;
    CFilterIdPool m_FilterIds;
    CPeriodicIdPool m_PeriodicIds;

private:
    friend struct LinkReceiveState;
    friend unsigned ConnectThreadMain(void* arg);
    friend void UsbInit(ConnectControl& control, const std::shared_ptr<CVciUsb>& usb);

    // DestroyUSB: ends both threads (at most 1,000 ms each) and closes the VCI.
    void DestroyUSB();
    // Ends the connect thread if one exists; a thread that does not end in 1,000 ms is given
    // up (see usb_threads.cpp).
    void StopConnectThread();
    // UsbInit's hand-over, under usbLock_: the connect thread's opened VCI becomes the link's.
    bool AdoptVci(ConnectControl& control, std::shared_ptr<CVciUsb> usb);
    void FinishVciOpen(ConnectControl& control);
    std::shared_ptr<CVciUsb> CurrentVci();
    // The reader's context while there is one (for callers that read the pipe themselves).
    std::shared_ptr<BulkInContext> CurrentReader();

    std::unique_ptr<CMessageQueue> pRcvAllMsgQueue;
    std::unique_ptr<CMessageQueue> m_AnswerQueue;
    std::unique_ptr<LinkReceiveState> recv_;

    // USB side. usbLock_ guards every hand-over between the threads and the link; it is
    // shared so that a thread that was given up can still take it safely.
    std::shared_ptr<os::CriticalSection> usbLock_;
    std::string lookupLocation_;
    std::shared_ptr<CVciUsb> m_VciUsbDlg;
    std::shared_ptr<ConnectControl> connect_;
    os::Thread* connectThread_ = nullptr;
    std::shared_ptr<BulkInContext> reader_;
    os::Thread* m_ReadThread = nullptr;
    std::atomic<uint32_t> usbActive_{0};
    std::atomic<uint32_t> usbReady_{0};
    // 1 from the loss of the VCI or StopComm until the next StartComm: no more bytes will come,
    // so a wait has nothing to wait for.
    std::atomic<uint32_t> linkEnded_{0};

    // Before the first command of an operation: answers of its code still queued came after
    // their operations gave up.
    void DropLateAnswers(uint32_t code);

    // Send side: touched only by the J2534 caller's thread.
    bool batchOpen_ = false; // the last command was a write with more of its batch to follow
    std::atomic<uint64_t> lateDropped_{0};
    uint32_t segmentSizeLimit_ = kSegmentSizeLimit;
    uint8_t sequence_ = 0;
    uint8_t frameBuffer_[kFrameBufferSize] = {};
    uint8_t commandBuffer_[kCommandBufferSize] = {};
};
