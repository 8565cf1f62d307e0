// CMessageQueue: a locked FIFO of complete VCI messages with an auto-reset signal.
//
// Entries are held in lanes, one per (key, function code), each oldest first; a sequence
// number given at creation orders entries across lanes. A take or a look-up for one channel
// looks only at that channel's lane and the lane of key 0 (answers match every key), found
// by a hash of (key, code) whatever other lanes exist, so it never walks another channel's
// messages, and a purge unlinks whole lanes at once.
// Each message sits in one allocation of its own length; those no longer than a CAN record
// share one size, and the nodes of those are kept for reuse in a bounded free list, so that a
// flood of small messages rarely asks the heap for memory on the receiving thread.
#pragma once

#include "os/event.h"
#include "os/mutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

inline constexpr size_t kMessageBlockSize = 4508; // the longest message
inline constexpr uint32_t kAnyKey = 0xFFFFFFFFu;  // key -1 matches every entry
inline constexpr uint32_t kAnyCode = 0;           // code 0 matches every function code

// Fewest bytes a held message offers its readers: the header of a received-message record.
// Bytes of a short or truncated message up to that size (or up to the length its own header
// gives, at most kMessageBlockSize) read as 0, as they did in a zeroed block.
inline constexpr size_t kMessageMinimumView = 36;

struct MessageNode; // one allocation: link, order, code, key, size, capacity, then the bytes

// Messages of at most this many bytes (view included: a CAN record is 48) get nodes of one
// size, which go back to the free list when freed.
inline constexpr size_t kPooledMessageSize = 48;
// At most this many nodes wait in the free list (about 1.5 MiB of heap: several reads of
// 1,000 messages on a few flooded channels); more are freed to the heap,
// so a queue that once was full does not keep its memory.
inline constexpr size_t kPooledNodeLimit = 16384;
// Nodes waiting in the free list now (for tests and benchmarks).
size_t PooledNodeCount();

// A message and its ownership. Empty when default-made or moved from.
class QueuedMessage {
public:
    QueuedMessage() = default;
    explicit QueuedMessage(MessageNode* node) : node_(node) {}
    ~QueuedMessage() { reset(); }
    QueuedMessage(QueuedMessage&& other) noexcept : node_(other.release()) {}
    QueuedMessage& operator=(QueuedMessage&& other) noexcept;
    QueuedMessage(const QueuedMessage&) = delete;
    QueuedMessage& operator=(const QueuedMessage&) = delete;

    // A copy of data[0..len) (len at most kMessageBlockSize), or an empty message when
    // memory is short. Only the padding up to the view size is zeroed.
    static QueuedMessage Copy(const uint8_t* data, size_t len);

    explicit operator bool() const { return node_ != nullptr; }
    uint32_t code() const;
    uint32_t key() const;
    const uint8_t* data() const;
    uint8_t* data();
    // Bytes readable at data(): the message, padded as above.
    size_t size() const;

    void reset();
    MessageNode* release() {
        MessageNode* n = node_;
        node_ = nullptr;
        return n;
    }

private:
    MessageNode* node_ = nullptr;
};

// Messages taken from a queue in one step, oldest first. Given back together (to the free
// list, or the heap) when the batch is reset or destroyed.
class MessageBatch {
public:
    struct View {
        const uint8_t* data;
        size_t size; // as QueuedMessage::size
    };
    class Iterator {
    public:
        explicit Iterator(const MessageNode* node) : node_(node) {}
        View operator*() const;
        Iterator& operator++();
        bool operator!=(const Iterator& other) const { return node_ != other.node_; }

    private:
        const MessageNode* node_;
    };

    MessageBatch() = default;
    ~MessageBatch() { reset(); }
    MessageBatch(const MessageBatch&) = delete;
    MessageBatch& operator=(const MessageBatch&) = delete;

    Iterator begin() const { return Iterator(head_); }
    Iterator end() const { return Iterator(nullptr); }
    size_t size() const { return count_; }
    void reset();

private:
    friend class CMessageQueue;
    void Append(MessageNode* node);
    void AppendChain(MessageNode* first, MessageNode* last, size_t n);

    MessageNode* head_ = nullptr;
    MessageNode* tail_ = nullptr;
    size_t count_ = 0;
};

// Messages gathered for one CMessageQueue::AddAll, each with its code and key, in the order
// they came. What is not added is freed with the batch.
class IncomingBatch {
public:
    static constexpr size_t kCapacity = 64;

    IncomingBatch() = default;
    ~IncomingBatch();
    IncomingBatch(const IncomingBatch&) = delete;
    IncomingBatch& operator=(const IncomingBatch&) = delete;

    bool full() const { return count_ == kCapacity; }
    bool empty() const { return count_ == 0; }
    // Takes the message unless it is empty or the batch is full.
    bool Push(uint32_t code, uint32_t key, QueuedMessage message);

private:
    friend class CMessageQueue;
    struct Item {
        uint32_t code;
        uint32_t key;
        MessageNode* node;
    };
    Item items_[kCapacity];
    size_t count_ = 0;
};

// Assembly room for one message that is being received: grows on demand, becomes a
// QueuedMessage without a copy when the message is complete.
class ReceiveRoom {
public:
    ReceiveRoom() = default;
    ~ReceiveRoom();
    ReceiveRoom(const ReceiveRoom&) = delete;
    ReceiveRoom& operator=(const ReceiveRoom&) = delete;

    // At least capacity bytes, beginning with what the room held; nullptr when memory is
    // short (the room held so far stays as it was).
    uint8_t* Reserve(size_t capacity);
    // The room's first len bytes as a message; the room is empty afterwards.
    QueuedMessage Finish(size_t len);

private:
    MessageNode* node_ = nullptr;
    size_t capacity_ = 0;
};

class CMessageQueue {
public:
    CMessageQueue();
    virtual ~CMessageQueue();
    CMessageQueue(const CMessageQueue&) = delete;
    CMessageQueue& operator=(const CMessageQueue&) = delete;

    // Appends the message with its code and key, then sets the signal when an armed waiter
    // wants it (see ArmWait). 0 when
    // nothing was appended: an empty message, or a lane of a limited code that is full (the
    // message is dropped and counted).
    int Add(uint32_t code, QueuedMessage message, uint32_t key);
    // Add for every message of the batch in its order, in one locked step with at most one
    // signal; returns how many were appended. The batch is empty afterwards.
    size_t AddAll(IncomingBatch& batch);
    // 1 when an entry matches (key, code); changes nothing.
    int Find(uint32_t key, uint32_t code);
    // Removes the oldest matching entry into *out (freed when out is null) and returns 1; 0
    // when none matches.
    int Get(QueuedMessage* out, uint32_t key, uint32_t code);
    // Removes up to max of the oldest matching entries, in their order, to the end of *out in
    // one locked step. Returns how many it took.
    size_t Take(MessageBatch* out, uint32_t key, uint32_t code, size_t max);
    // Moves every entry matching (key, code) to the tail of `to`, keeping their order, in
    // one step per lane. Returns how many moved.
    size_t MoveAll(CMessageQueue& to, uint32_t key, uint32_t code);
    // Removes and frees every entry matching (key, any code) in one step per lane, with the
    // drop counts of those lanes.
    void Purge(uint32_t key);
    // Removes and frees every entry.
    void Clear();
    size_t Count();
    // Entries matching (key, code), without walking them.
    size_t CountMatching(uint32_t key, uint32_t code);

    // Bounds each lane of `code`: a message that would make a lane hold more than
    // max_messages entries or max_bytes bytes is dropped and counted.
    void SetLaneLimit(uint32_t code, size_t max_messages, size_t max_bytes);
    // The messages of (key, code) dropped since the last call, or since the lane was purged.
    uint64_t TakeDropped(uint32_t key, uint32_t code);
    // Bounds each lane of key 0 (answers) to max_messages: the oldest goes to make room, in
    // Add and in MoveAll into this queue. 0: no bound.
    void SetAnswerLimit(size_t max_messages);
    // Answers dropped by that bound since the last call.
    uint64_t TakeAnswersDropped();
    // Removes and frees the entries of exactly the lane (key, code); returns how many.
    size_t Discard(uint32_t key, uint32_t code);

    // The signal: set by Add (and only then) when an armed waiter's wish came true, so that
    // nobody is woken by messages he does not wait for, and nobody pays for a signal when
    // nobody waits.
    os::Event& Signal() { return signal_; }
    // For one waiter: clears a signal left set and returns true when `count` entries match
    // (key, code) already; otherwise arms the signal for them and returns false. Disarm after
    // the wait whatever it returned. A signal can still be left set by an Add that came after
    // the wait ended: a waiter that wakes must look into the queue itself.
    bool ArmWait(uint32_t key, uint32_t code, size_t count);
    void DisarmWait();
    // The wait ended on the signal, which that took: the next ArmWait need not clear it
    // (clearing costs a system call where the signal is a kernel object).
    void SignalTaken() { signalMaybeSet_.store(false, std::memory_order_relaxed); }
    // Grows with every Add; lets a waiter see new entries without taking the lock.
    uint64_t AddCount() const { return adds_.load(std::memory_order_acquire); }

    // Match rule: key is -1, or the entry's key is 0, or equal; and code is 0 or equal.
    static bool Matches(uint32_t entryKey, uint32_t entryCode, uint32_t key, uint32_t code) {
        return (key == kAnyKey || entryKey == 0 || entryKey == key) &&
               (code == kAnyCode || entryCode == code);
    }

private:
    struct Lane {
        uint32_t key = 0;
        uint32_t code = 0;
        MessageNode* head = nullptr;
        MessageNode* tail = nullptr;
        size_t count = 0;
        size_t bytes = 0;
        uint64_t dropped = 0;
    };

    Lane* LaneOf(uint32_t key, uint32_t code); // nullptr when there is none
    Lane& LaneFor(uint32_t key, uint32_t code);
    // Calls visit(Lane&) for every lane whose entries match (key, code). A look-up for one
    // channel and one code visits at most two lanes, the channel's own and the answers',
    // whatever else is queued.
    template <class Visit> void ForEachMatchingLane(uint32_t key, uint32_t code, Visit visit) {
        if (key != kAnyKey && code != kAnyCode) {
            if (Lane* own = LaneOf(key, code)) {
                visit(*own);
            }
            if (Lane* answers = key != 0 ? LaneOf(0, code) : nullptr) {
                visit(*answers);
            }
            return;
        }
        for (auto& entry : lanes_) {
            if (Matches(entry.second.key, entry.second.code, key, code)) {
                visit(entry.second);
            }
        }
    }
    // The lane whose head is the oldest entry matching (key, code), or nullptr.
    Lane* OldestMatch(uint32_t key, uint32_t code);
    // Unlinks the lane's head.
    static MessageNode* PopHead(Lane& lane);
    size_t Matching(uint32_t key, uint32_t code);
    void Append(Lane& lane, MessageNode* first, MessageNode* last, size_t count, size_t bytes);
    // Append without counting the adds (the caller counts them).
    static void Link(Lane& lane, MessageNode* first, MessageNode* last, size_t count, size_t bytes);
    // Whether a lane of the limited code has no room for node.
    bool Full(const Lane& lane, const MessageNode* node) const;
    void PruneEmptyLanes();
    // Unlinks the oldest entries of an answer lane above the answer bound; returns them as a
    // chain to free once the lock is released.
    MessageNode* TrimAnswers(Lane& lane);
    static void FreeChain(MessageNode* head);
    static uint64_t LaneId(uint32_t key, uint32_t code) {
        return (static_cast<uint64_t>(key) << 32) | code;
    }

    os::Event signal_{false, false};
    std::atomic<bool> signalMaybeSet_{false}; // set before every signal_.set()
    os::CriticalSection lock_;
    std::unordered_map<uint64_t, Lane> lanes_; // node-based: a Lane& stays valid
    Lane* lastLane_ = nullptr;                 // the lane found last, until lanes are erased
    uint64_t lastLaneId_ = 0;
    size_t pruneAt_ = 32; // lanes at which empty ones are pruned next
    size_t answerLimit_ = 0;
    uint64_t answersDropped_ = 0;
    uint32_t limitCode_ = 0;
    size_t limitMessages_ = 0;
    size_t limitBytes_ = 0;
    int armed_ = 0;
    uint32_t armKey_ = 0;
    uint32_t armCode_ = 0;
    size_t armCount_ = 0;
    std::atomic<uint64_t> adds_{0};
};
