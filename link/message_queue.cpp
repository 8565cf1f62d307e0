#include "link/message_queue.h"

#include <new>
#include <utility>

MessageBlock NewMessageBlock() {
    return MessageBlock(new (std::nothrow) uint8_t[kMessageBlockSize]());
}

CMessageQueue::CMessageQueue() = default;

CMessageQueue::~CMessageQueue() {
    Clear();
}

int CMessageQueue::Add(uint32_t code, MessageBlock data, uint32_t key) {
    {
        os::Lock hold(lock_);
        try {
            entries_.push_back(QueuedMessage{code, key, std::move(data)});
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    // Set after the lock is released, so a woken waiter does not block on it at once.
    signal_.set();
    return 1;
}

int CMessageQueue::Find(uint32_t key, uint32_t code) {
    os::Lock hold(lock_);
    for (const QueuedMessage& e : entries_) {
        if (Matches(e.key, e.code, key, code)) {
            return 1;
        }
    }
    return 0;
}

int CMessageQueue::Get(QueuedMessage* out, uint32_t key, uint32_t code) {
    os::Lock hold(lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (Matches(it->key, it->code, key, code)) {
            if (out != nullptr) {
                *out = std::move(*it);
            }
            entries_.erase(it);
            return 1;
        }
    }
    return 0;
}

void CMessageQueue::Clear() {
    std::deque<QueuedMessage> gone;
    {
        os::Lock hold(lock_);
        gone.swap(entries_);
    }
}

size_t CMessageQueue::Count() {
    os::Lock hold(lock_);
    return entries_.size();
}
