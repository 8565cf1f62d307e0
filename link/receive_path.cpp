// The receive path (chunks to queued messages), the wait for answers and the purge.
#include "link/le_bytes.h"
#include "link/link_debug.h"
#include "link/receive_state.h"
#include "link/uart_comm_tav.h"
#include "logs/logs.h"
#include "os/event.h"
#include "os/thread.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t kReceivedMessageCode = 0x1004;
constexpr int kPumpBatch = 21;

// All of the wait's time comes from here.
uint32_t Now() {
    return os::tick_ms();
}
int Since(uint32_t start) {
    return static_cast<int>(Now() - start);
}

} // namespace

void LinkReceiveState::OnMessage(const uint8_t* data, size_t len) {
    CMessageQueue* queue = link->pRcvAllMsgQueue.get();
    if (queue == nullptr) {
        return; // torn down
    }
    MessageBlock block = NewMessageBlock();
    if (!block) {
        tavlink::DebugLine("          TAV2534DLL ->  pCommData MEMORY ALLOCATION ERROR");
        return;
    }
    std::memcpy(block.get(), data, len); // len <= kMessageBlockSize, the collector's bound
    const uint32_t code = tavlink::ReadU16(block.get() + 2);
    const uint32_t key = code == kReceivedMessageCode ? tavlink::ReadU32(block.get() + 12) : 0;
    queue->Add(code, std::move(block), key);
    if (g_TraceFileFlag.load() != 0) {
        char line[96];
        std::snprintf(line, sizeof line,
                      "          TAV2534DLL ->  Add to pRcvAllMsgQueue Queue, funcid : %04x \r\n",
                      code);
        WriteTraceLine(kTraceFilePath, line);
    }
}

void LinkReceiveState::OnMessageContinues(int counter) {
    char line[96];
    std::snprintf(line, sizeof line,
                  "          TAV2534DLL -> Recv NOK\t\tm_ReceiveFrameDataCounter  = %d \r\n",
                  counter);
    tavlink::DebugText(line);
}

void LinkReceiveState::OnOverrun(int frame_length, int index) {
    // "데이터 버퍼 오버  현상 발생" in code page 949.
    tavlink::DebugLine("          TAV2534DLL -> \xb5\xa5\xc0\xcc\xc5\xcd \xb9\xf6\xc6\xdb "
                       "\xbf\xc0\xb9\xf6  \xc7\xf6\xbb\xf3 \xb9\xdf\xbb\xfd (%d < %d)",
                       frame_length, index);
}

void LinkReceiveState::OnMessageTooLong(int counter) {
    tavlink::DebugLine("          TAV2534DLL -> Recv message too long, dropped (%d > %d)", counter,
                       static_cast<int>(kMessageBlockSize));
}

int CUartCommTav::OnReceiveFrameData(const uint8_t* chunk, int length) {
    if (chunk != nullptr && length > 0) {
        recv_->collector.Feed(chunk, static_cast<size_t>(length), *recv_);
    }
    return 1;
}

int CUartCommTav::ReadFrame2534(int dwWaitTime, uint32_t key, uint32_t code, int nWaitReceiveCnt,
                                int* nTmpReceivedCnt) {
    if (!pRcvAllMsgQueue || !m_AnswerQueue) {
        return 0;
    }
    CMessageQueue& all = *pRcvAllMsgQueue;
    if (dwWaitTime == 0) {
        dwWaitTime = 5;
    }
    // One start for the whole call: neither the host's queued messages nor the time spent
    // dispatching them make the wait longer than its budget.
    const uint32_t callStart = Now();
    auto timeLeft = [&] { return dwWaitTime - Since(callStart); };
    int moved = 0;
    for (;;) {
        const os::PumpResult pumped = os::pump_thread_messages(kPumpBatch);
        if (pumped == os::PumpResult::Quit) {
            tavlink::DebugText("          TAV2534DLL -> CUartCommTav::ReadFrame2534 QUIT \r\n");
            return 0;
        }
        if (all.Find(key, code) == 0) {
            if (linkEnded_.load() != 0) {
                return 0; // the VCI is gone: nothing more will come
            }
            const int left = timeLeft();
            if (left <= 0) {
                return 0;
            }
            if (pumped == os::PumpResult::More) {
                continue; // more of the active window's messages: dispatch them first
            }
            // Sleeps until the queue's signal or a message that arrives from now on; the
            // messages the pump left queued for the host's own loop do not wake it.
            const os::WaitResult r = all.Signal().wait_or_input(static_cast<uint32_t>(left));
            if (r == os::WaitResult::Signaled || r == os::WaitResult::Input) {
                continue; // look again: the signal may have been for another entry
            }
            return 0;
        }
        QueuedMessage entry;
        if (all.Get(&entry, key, code) == 0) {
            continue;
        }
        if (m_AnswerQueue->Add(entry.code, std::move(entry.data), entry.key) == 0) {
            return 0; // out of memory: the answer cannot be handed over
        }
        ++moved;
        if (nTmpReceivedCnt != nullptr) {
            *nTmpReceivedCnt = moved;
        }
        if (moved >= nWaitReceiveCnt) {
            if (all.Find(key, code) != 0) {
                continue; // everything that matches and is already here goes along
            }
            return 1;
        }
        if (timeLeft() <= 0) {
            return 0;
        }
    }
}

void CUartCommTav::PurgeQueues(uint32_t key) {
    if (m_AnswerQueue) {
        while (m_AnswerQueue->Get(nullptr, key, kAnyCode) != 0) {
        }
    }
    if (pRcvAllMsgQueue) {
        while (pRcvAllMsgQueue->Get(nullptr, key, kAnyCode) != 0) {
        }
    }
}
