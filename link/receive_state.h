// The link's receive state: the byte collector and what it does with each complete message
// (queue it in pRcvAllMsgQueue, keyed by the channel key for received vehicle messages).
// Written only by the thread that feeds chunks, BulkInThread.
#pragma once

#include "link/frame_codec.h"
#include "link/message_queue.h"

class CUartCommTav;

struct LinkReceiveState final : tavlink::CollectorEvents {
    explicit LinkReceiveState(CUartCommTav* owner) : link(owner) {}

    void OnMessage(const uint8_t* data, size_t len) override;
    uint8_t* MessageRoom(size_t size) override;
    void OnRoomMessage(size_t len) override;
    void OnMessageContinues(int counter) override;
    void OnOverrun(int frame_length, int index) override;
    void OnMessageTooLong(int counter) override;

    // Queues a complete message in pRcvAllMsgQueue under its code and key.
    void Queue(QueuedMessage message);

    CUartCommTav* link;
    tavlink::FrameCollector collector;
    ReceiveRoom room; // where a message that is cut across chunks or frames is assembled
};
