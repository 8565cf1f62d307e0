// The receive path (chunks to queued messages), the wait for answers and the purge.
#include "link/le_bytes.h"
#include "link/link_debug.h"
#include "link/receive_state.h"
#include "link/uart_comm_tav.h"
#include "link/usb_threads.h"
#include "logs/logs.h"
#include "os/event.h"
#include "os/thread.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// All of the wait's time comes from here.
uint32_t Now() {
    return os::tick_ms();
}
int Since(uint32_t start) {
    return static_cast<int>(Now() - start);
}

} // namespace

bool LinkReceiveState::Accept(const uint8_t* bytes, size_t len) {
    // Bytes past a short message read as 0, as they do in its queued block.
    uint8_t head[16] = {};
    std::memcpy(head, bytes, std::min(len, sizeof head));
    const uint32_t code = tavlink::ReadU16(head + 2);
    if (code == kReceivedMessageCode) {
        if (link->m_Channels.IsKeyOpen(tavlink::ReadU32(head + 12))) {
            return true;
        }
        drops.Note(RecvDrop::KeyNotOpen);
        return false;
    }
    if (IsAnswerCode(code)) {
        return true;
    }
    drops.Note(RecvDrop::UnknownCode);
    return false;
}

void LinkReceiveState::Queue(QueuedMessage message) {
    CMessageQueue* queue = link->pRcvAllMsgQueue.get();
    if (queue == nullptr) {
        return; // torn down
    }
    if (!message) {
        tavlink::DebugLine("          TAV2534DLL ->  pCommData MEMORY ALLOCATION ERROR");
        return;
    }
    const uint8_t* bytes = message.data(); // at least kMessageMinimumView bytes
    const uint32_t code = tavlink::ReadU16(bytes + 2);
    const uint32_t key = code == kReceivedMessageCode ? tavlink::ReadU32(bytes + 12) : 0;
    // A full receive queue drops the message and counts it (a read reports the loss).
    if (code == kReceivedMessageCode) {
        if (pending.full()) {
            Flush();
        }
        pending.Push(code, key, std::move(message));
    } else {
        Flush();
        queue->Add(code, std::move(message), key);
        if (const uint64_t old = queue->TakeAnswersDropped()) {
            drops.Note(RecvDrop::OldAnswer, old);
        }
    }
    if (g_TraceFileFlag.load() != 0) {
        char line[96];
        std::snprintf(line, sizeof line,
                      "          TAV2534DLL ->  Add to pRcvAllMsgQueue Queue, funcid : %04x \r\n",
                      code);
        WriteTraceLine(kTraceFilePath, line);
    }
}

void LinkReceiveState::Flush() {
    if (CMessageQueue* queue = link->pRcvAllMsgQueue.get(); queue != nullptr) {
        queue->AddAll(pending);
    }
}

void LinkReceiveState::OnMessage(const uint8_t* data, size_t len) {
    if (Accept(data, len)) {
        Queue(QueuedMessage::Copy(data, len)); // len <= kMessageBlockSize, the collector's bound
    }
}

uint8_t* LinkReceiveState::MessageRoom(size_t size) {
    roomBytes = room.Reserve(size);
    return roomBytes;
}

void LinkReceiveState::OnRoomMessage(size_t len) {
    // A message nobody reads leaves the room as it is, for the next one.
    if (roomBytes != nullptr && Accept(roomBytes, len)) {
        Queue(room.Finish(len));
    }
}

void LinkReceiveState::OnFrameDropped() {
    drops.Note(RecvDrop::BadFrame);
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
        recv_->Flush();
        recv_->lastByteMs.store(Now());
        recv_->incomplete.store(recv_->collector.index() > 0);
    }
    return 1;
}

namespace {

// A waiter for an answer looks for it this long before it sleeps, giving its processor away
// between looks: the VCI's side then runs on it at once. Where the pipe allows it, the waiter
// reads the pipe itself, so that an answer that comes within the time is taken without waking
// the reader, a sleeping thread on another processor (the dearest step of the hand-over).
// Only the first wait of a call does this.
constexpr uint64_t kSpinUs = 300;

// While the waiter reads the pipe itself the reader is kept off it, so that the answer the
// waiter takes does not wake the reader too; it takes the pipe back before the waiter sleeps.
class CallerReads {
public:
    explicit CallerReads(CVciUsb& usb) : usb_(usb) { usb_.CallerReadsBegin(); }
    ~CallerReads() { usb_.CallerReadsEnd(); }
    CallerReads(const CallerReads&) = delete;
    CallerReads& operator=(const CallerReads&) = delete;

private:
    CVciUsb& usb_;
};

// Waits until `count` entries match (key, code), the link ends, or timeout ms pass.
os::WaitResult WaitForMatches(CMessageQueue& queue, uint32_t key, uint32_t code, size_t count,
                              uint32_t timeout, BulkInContext* reader,
                              const std::atomic<uint32_t>& ended) {
    // Where the caller cannot read the pipe, the look costs processor time and wins nothing
    // the wait does not: the answer needs the reader's hand-over either way.
    if (reader != nullptr && CVciUsb::SharedReads()) {
        const CallerReads taken(*reader->usb);
        uint64_t seen = queue.AddCount();
        const uint64_t until = os::tick_us() + kSpinUs;
        while (os::tick_us() < until && ended.load() == 0) {
            const bool read = DeliverWaitingInput(*reader);
            const uint64_t now = queue.AddCount();
            if (now != seen) {
                seen = now;
                if (queue.CountMatching(key, code) >= count) {
                    return os::WaitResult::Signaled;
                }
            }
            if (!read) {
                os::sleep_ms(0);
            }
        }
    }
    if (queue.ArmWait(key, code, count)) {
        return os::WaitResult::Signaled;
    }
    // The link's end sets the signal after its flag: looked at once more after the arming
    // cleared the signal, so that neither can slip past the other.
    os::WaitResult r = os::WaitResult::Signaled;
    if (ended.load() == 0) {
        r = queue.Signal().wait_or_input(timeout);
        if (r == os::WaitResult::Signaled) {
            queue.SignalTaken();
        }
    }
    queue.DisarmWait();
    return r;
}

} // namespace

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
    std::shared_ptr<BulkInContext> reader;
    // Every match that is there goes to the answer queue in one step.
    auto moveAll = [&] {
        const size_t n = all.MoveAll(*m_AnswerQueue, key, code);
        moved += static_cast<int>(std::min<size_t>(n, static_cast<size_t>(INT_MAX - moved)));
        if (n > 0 && nTmpReceivedCnt != nullptr) {
            *nTmpReceivedCnt = moved;
        }
        return n;
    };
    // After a wait that the queue's signal ended the thread's messages are not looked at
    // again: one that came meanwhile ends the next wait at once, and is pumped then.
    bool pump = true;
    for (;;) {
        const os::PumpResult pumped =
            pump ? os::pump_thread_messages(kPumpBatch) : os::PumpResult::Done;
        pump = true;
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
            // Sleeps until the wanted count is there (at least one), not at every message,
            // or until a message arrives for the thread from now on (the messages the pump
            // left queued for the host's own loop do not wake it). What came meanwhile is
            // moved when the wait ends, whatever ended it.
            const size_t wanted =
                nWaitReceiveCnt > moved ? static_cast<size_t>(nWaitReceiveCnt - moved) : 1;
            // Only the first wait of a call looks before it sleeps.
            if (moved == 0 && !reader) {
                reader = CurrentReader();
            }
            const os::WaitResult r =
                WaitForMatches(all, key, code, wanted, static_cast<uint32_t>(left),
                               moved == 0 ? reader.get() : nullptr, linkEnded_);
            if (r == os::WaitResult::Signaled || r == os::WaitResult::Input) {
                pump = r == os::WaitResult::Input;
                continue; // look again
            }
            moveAll();
            return 0;
        }
        moveAll();
        if (moved >= nWaitReceiveCnt) {
            // Everything that matches and came meanwhile goes along, within the time budget.
            if (timeLeft() > 0 && all.Find(key, code) != 0) {
                continue;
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
        m_AnswerQueue->Purge(key);
    }
    if (pRcvAllMsgQueue) {
        pRcvAllMsgQueue->Purge(key);
    }
}

uint64_t CUartCommTav::TakeDroppedCount(uint32_t key) {
    return pRcvAllMsgQueue ? pRcvAllMsgQueue->TakeDropped(key, kReceivedMessageCode) : 0;
}

uint64_t CUartCommTav::ArrivalDrops(RecvDrop kind) const {
    return recv_->drops.Total(kind);
}

void CUartCommTav::DropLateAnswers(uint32_t code) {
    size_t n = 0;
    if (m_AnswerQueue) {
        n += m_AnswerQueue->Discard(0, code);
    }
    if (pRcvAllMsgQueue) {
        n += pRcvAllMsgQueue->Discard(0, code);
    }
    if (n == 0) {
        return;
    }
    lateDropped_.fetch_add(n);
    tavlink::DebugLine("          TAV2534DLL -> %u late answers of %04x dropped before its command",
                       static_cast<unsigned>(n), static_cast<unsigned>(code));
}

int CUartCommTav::IdleRescanDueMs() const {
    if (!recv_->incomplete.load()) {
        return -1;
    }
    const uint32_t quiet = Now() - recv_->lastByteMs.load();
    return quiet >= kIncompleteFrameMs ? 0 : static_cast<int>(kIncompleteFrameMs - quiet);
}

void CUartCommTav::OnReceiveIdle() {
    if (IdleRescanDueMs() != 0) {
        return;
    }
    // Every byte held came a quiet while ago: what a rescan leaves incomplete is given up
    // too. Each round drops at least one start marker, so this ends.
    for (size_t round = 0; round < tavlink::kFrameBufferSize && recv_->collector.index() > 0;
         ++round) {
        recv_->collector.Rescan(*recv_);
    }
    recv_->Flush();
    recv_->incomplete.store(false);
}
