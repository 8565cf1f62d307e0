// CUartCommTav: the J2534 core's only road to the VCI. Cuts commands into frames, writes
// them to the USB transport, and hands the answers that the receive path queued to the
// waiting operation. One link object per loaded library, owned by the core.
#pragma once

#include "j2534/channel_table.h"
#include "link/message_queue.h"

#include <atomic>
#include <cstdint>
#include <memory>

inline constexpr uint32_t kHwTypeUsb = 4;
inline constexpr int kCommandBufferSize = 4508;
inline constexpr int kFrameBufferSize = 4520;
inline constexpr int kSegmentSizeLimit = 1100;

class CVciUsb;
struct LinkReceiveState;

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
    // Discards entries matching (key, any code) from the answer queue and pRcvAllMsgQueue.
    void PurgeQueues(uint32_t key);
    int StopComm();
    void ClosePGM();
    void OnDestroy();

    // The receive path's entry: one call per completed bulk read (1..4,500 bytes).
    int OnReceiveFrameData(const uint8_t* chunk, int length);

    CMessageQueue* AnswerQueue() { return m_AnswerQueue.get(); }
    CMessageQueue* RcvAllMsgQueue() { return pRcvAllMsgQueue.get(); }

    // The USB ready flag, set by the connect thread once the VCI is open.
    bool UsbReady() const;
    // Parks the connect thread: the core's open does this when it gives up.
    void ClearConnectStartEvent();

    std::atomic<uint32_t> isconnect{0};
    uint32_t hwType = 0;

    CChannelTable m_Channels;
    CFilterIdPool m_FilterIds;
    CPeriodicIdPool m_PeriodicIds;

private:
    // Filled in by the link implementation.
    std::unique_ptr<CMessageQueue> pRcvAllMsgQueue;
    std::unique_ptr<CMessageQueue> m_AnswerQueue;
};
