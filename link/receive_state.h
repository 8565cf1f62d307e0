// The link's receive state: the byte collector and what it does with each complete message
// (queue it in pRcvAllMsgQueue, keyed by the channel key for received vehicle messages).
// Written only by the thread that feeds chunks, BulkInThread.
#pragma once

#include "link/frame_codec.h"

class CUartCommTav;

struct LinkReceiveState final : tavlink::CollectorEvents {
    explicit LinkReceiveState(CUartCommTav* owner) : link(owner) {}

    void OnMessage(const uint8_t* data, size_t len) override;
    void OnMessageContinues(int counter) override;
    void OnOverrun(int frame_length, int index) override;
    void OnMessageTooLong(int counter) override;

    CUartCommTav* link;
    tavlink::FrameCollector collector;
};
