// CMessageQueue: a locked FIFO of complete VCI messages, each in its own 4,508-byte block,
// with an auto-reset signal set after every Add.
#pragma once

#include "os/event.h"
#include "os/mutex.h"

#include <cstdint>
#include <deque>
#include <memory>

inline constexpr size_t kMessageBlockSize = 4508;
inline constexpr uint32_t kAnyKey = 0xFFFFFFFFu; // key -1 matches every entry
inline constexpr uint32_t kAnyCode = 0;          // code 0 matches every function code

using MessageBlock = std::unique_ptr<uint8_t[]>;

// A new zeroed 4,508-byte block, or nullptr when memory is short.
MessageBlock NewMessageBlock();

struct QueuedMessage {
    uint32_t code = 0; // function code, the u16 at offset 2 of the message
    uint32_t key = 0;  // channel key for code 0x1004, else 0
    MessageBlock data; // kMessageBlockSize bytes, the message at its start
};

class CMessageQueue {
public:
    CMessageQueue();
    virtual ~CMessageQueue();
    CMessageQueue(const CMessageQueue&) = delete;
    CMessageQueue& operator=(const CMessageQueue&) = delete;

    // Appends an entry that takes the block, then sets the signal. 0 when no entry could be
    // allocated (nothing appended, no signal).
    int Add(uint32_t code, MessageBlock data, uint32_t key);
    // 1 when an entry matches (key, code); changes nothing.
    int Find(uint32_t key, uint32_t code);
    // Removes the oldest matching entry into *out and returns 1; 0 when none matches.
    int Get(QueuedMessage* out, uint32_t key, uint32_t code);
    // Removes and frees every entry.
    void Clear();
    size_t Count();

    os::Event& Signal() { return signal_; }

    // Match rule: key is -1, or the entry's key is 0, or equal; and code is 0 or equal.
    static bool Matches(uint32_t entryKey, uint32_t entryCode, uint32_t key, uint32_t code) {
        return (key == kAnyKey || entryKey == 0 || entryKey == key) &&
               (code == kAnyCode || entryCode == code);
    }

private:
    os::Event signal_{false, false};
    os::CriticalSection lock_;
    std::deque<QueuedMessage> entries_;
};
