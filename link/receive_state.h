// The link's receive state: the byte collector and what it does with each complete message
// (queue it in pRcvAllMsgQueue, keyed by the channel key for received vehicle messages).
// Written only by the thread that feeds chunks, BulkInThread.
#pragma once

#include "link/drop_report.h"
#include "link/frame_codec.h"
#include "link/message_queue.h"

#include <atomic>

class CUartCommTav;

struct LinkReceiveState final : tavlink::CollectorEvents {
    explicit LinkReceiveState(CUartCommTav* owner) : link(owner) {}

    void OnMessage(const uint8_t* data, size_t len) override;
    uint8_t* MessageRoom(size_t size) override;
    void OnRoomMessage(size_t len) override;
    void OnMessageContinues(int counter) override;
    void OnOverrun(int frame_length, int index) override;
    void OnMessageTooLong(int counter) override;
    void OnFrameDropped() override;

    // Whether a message of these first len bytes is one somebody can read: an answer of a
    // code the library reads, or a record of an open channel. Counts it when not.
    bool Accept(const uint8_t* bytes, size_t len);
    // Queues a complete message in pRcvAllMsgQueue under its code and key. Received records
    // wait in `pending` for the end of their chunk, so that a chunk's records take the
    // queue's lock once; an answer takes them along first, to keep the order.
    void Queue(QueuedMessage message);
    // Queues the pending records.
    void Flush();

    CUartCommTav* link;
    tavlink::FrameCollector collector;
    ReceiveRoom room; // where a message that is cut across chunks or frames is assembled
    uint8_t* roomBytes = nullptr; // what the room handed out last
    DropReport drops;
    IncomingBatch pending;
    // For the rescan of a frame that stays incomplete: when the last byte came, and whether
    // the collector holds part of a frame. Written under the reader's delivery lock.
    std::atomic<uint32_t> lastByteMs{0};
    std::atomic<bool> incomplete{false};
};
