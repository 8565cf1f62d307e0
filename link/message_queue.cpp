#include "link/message_queue.h"

#include "link/le_bytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

struct MessageNode {
    MessageNode* next;
    uint64_t order; // given by Add; orders entries across lanes
    uint32_t code;
    uint32_t key;
    uint32_t size; // readable bytes, padding included
    uint32_t unused;

    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};

namespace {

// One order for every queue, so that entries moved from one queue to another keep theirs.
std::atomic<uint64_t> g_order{0};

// Lanes that hold nothing are kept for reuse while there are few of them.
constexpr size_t kIdleLaneLimit = 32;

// What a message of len bytes offers its readers: its bytes, and zeros up to the view size
// or up to its own length field.
size_t ViewSize(const uint8_t* bytes, size_t len) {
    const size_t claimed =
        std::min<size_t>(len >= 2 ? tavlink::ReadU16(bytes) : 0, kMessageBlockSize);
    return std::max({len, kMessageMinimumView, claimed});
}

MessageNode* Resize(MessageNode* node, size_t bytes) {
    return static_cast<MessageNode*>(std::realloc(node, sizeof(MessageNode) + bytes));
}

} // namespace

QueuedMessage& QueuedMessage::operator=(QueuedMessage&& other) noexcept {
    if (this != &other) {
        reset();
        node_ = other.release();
    }
    return *this;
}

QueuedMessage QueuedMessage::Copy(const uint8_t* data, size_t len) {
    if (len > kMessageBlockSize) {
        len = kMessageBlockSize;
    }
    const size_t view = ViewSize(data, len);
    void* raw = std::malloc(sizeof(MessageNode) + view);
    if (raw == nullptr) {
        return QueuedMessage();
    }
    auto* node = static_cast<MessageNode*>(raw);
    *node = MessageNode{nullptr, 0, 0, 0, static_cast<uint32_t>(view), 0};
    uint8_t* bytes = static_cast<uint8_t*>(raw) + sizeof(MessageNode);
    if (len > 0) {
        std::memcpy(bytes, data, len);
    }
    if (view > len) {
        std::memset(bytes + len, 0, view - len);
    }
    return QueuedMessage(node);
}

uint32_t QueuedMessage::code() const {
    return node_ != nullptr ? node_->code : 0;
}
uint32_t QueuedMessage::key() const {
    return node_ != nullptr ? node_->key : 0;
}
const uint8_t* QueuedMessage::data() const {
    return node_ != nullptr ? node_->bytes() : nullptr;
}
uint8_t* QueuedMessage::data() {
    return node_ != nullptr ? node_->bytes() : nullptr;
}
size_t QueuedMessage::size() const {
    return node_ != nullptr ? node_->size : 0;
}

void QueuedMessage::reset() {
    std::free(node_);
    node_ = nullptr;
}

ReceiveRoom::~ReceiveRoom() {
    std::free(node_);
}

uint8_t* ReceiveRoom::Reserve(size_t capacity) {
    if (node_ != nullptr && capacity <= capacity_) {
        return node_->bytes();
    }
    MessageNode* grown = Resize(node_, capacity);
    if (grown == nullptr) {
        return nullptr;
    }
    node_ = grown;
    capacity_ = capacity;
    return node_->bytes();
}

QueuedMessage ReceiveRoom::Finish(size_t len) {
    if (node_ == nullptr) {
        return QueuedMessage::Copy(nullptr, 0);
    }
    len = std::min(len, capacity_);
    const size_t view = ViewSize(node_->bytes(), len);
    if (view != capacity_) {
        // Shrinking keeps the bytes where they are; growing happens only for a message
        // shorter than its header says.
        MessageNode* sized = Resize(node_, view);
        if (sized == nullptr && view > capacity_) {
            return QueuedMessage(); // the room stays for the next message
        }
        if (sized != nullptr) {
            node_ = sized;
        }
    }
    std::memset(node_->bytes() + len, 0, view - len);
    node_->size = static_cast<uint32_t>(view);
    node_->next = nullptr;
    QueuedMessage done(node_);
    node_ = nullptr;
    capacity_ = 0;
    return done;
}

CMessageQueue::CMessageQueue() = default;

CMessageQueue::~CMessageQueue() {
    Clear();
}

void CMessageQueue::FreeChain(MessageNode* head) {
    while (head != nullptr) {
        MessageNode* next = head->next;
        std::free(head);
        head = next;
    }
}

CMessageQueue::Lane* CMessageQueue::LaneOf(uint32_t key, uint32_t code) {
    const auto it = lanes_.find(LaneId(key, code));
    return it != lanes_.end() ? &it->second : nullptr;
}

CMessageQueue::Lane& CMessageQueue::LaneFor(uint32_t key, uint32_t code) {
    if (Lane* lane = LaneOf(key, code)) {
        return *lane;
    }
    if (lanes_.size() >= pruneAt_) {
        // Empty lanes go when the lanes have doubled since the last time: a new lane costs
        // the same on average whatever lanes exist.
        PruneEmptyLanes();
        pruneAt_ = std::max(kIdleLaneLimit, 2 * lanes_.size());
    }
    Lane& lane = lanes_[LaneId(key, code)];
    lane.key = key;
    lane.code = code;
    return lane;
}

void CMessageQueue::PruneEmptyLanes() {
    std::erase_if(lanes_,
                  [](const auto& e) { return e.second.count == 0 && e.second.dropped == 0; });
}

MessageNode* CMessageQueue::TrimAnswers(Lane& lane) {
    if (answerLimit_ == 0 || lane.key != 0 || lane.count <= answerLimit_) {
        return nullptr;
    }
    MessageNode* first = lane.head;
    MessageNode* last = nullptr;
    while (lane.count > answerLimit_) {
        last = lane.head;
        lane.head = last->next;
        --lane.count;
        lane.bytes -= last->size;
        ++answersDropped_;
    }
    last->next = nullptr;
    return first;
}

CMessageQueue::Lane* CMessageQueue::OldestMatch(uint32_t key, uint32_t code) {
    Lane* best = nullptr;
    ForEachMatchingLane(key, code, [&best](Lane& lane) {
        if (lane.head != nullptr && (best == nullptr || lane.head->order < best->head->order)) {
            best = &lane;
        }
    });
    return best;
}

size_t CMessageQueue::Matching(uint32_t key, uint32_t code) {
    size_t n = 0;
    ForEachMatchingLane(key, code, [&n](const Lane& lane) { n += lane.count; });
    return n;
}

void CMessageQueue::Append(Lane& lane, MessageNode* first, MessageNode* last, size_t count,
                           size_t bytes) {
    last->next = nullptr;
    if (lane.tail != nullptr) {
        lane.tail->next = first;
    } else {
        lane.head = first;
    }
    lane.tail = last;
    lane.count += count;
    lane.bytes += bytes;
    // Written only under the lock: a plain store, read by waiters without it.
    adds_.store(adds_.load(std::memory_order_relaxed) + count, std::memory_order_release);
}

int CMessageQueue::Add(uint32_t code, QueuedMessage message, uint32_t key) {
    if (!message) {
        return 0;
    }
    MessageNode* node = message.release();
    node->code = code;
    node->key = key;
    bool wake = false;
    MessageNode* oldest = nullptr;
    {
        os::Lock hold(lock_);
        Lane& lane = LaneFor(key, code);
        if (limitMessages_ != 0 && code == limitCode_ &&
            (lane.count >= limitMessages_ || lane.bytes + node->size > limitBytes_)) {
            ++lane.dropped;
        } else {
            node->order = g_order.fetch_add(1, std::memory_order_relaxed);
            Append(lane, node, node, 1, node->size);
            node = nullptr;
            oldest = TrimAnswers(lane);
            wake = armed_ > 1 || (armed_ == 1 && Matches(key, code, armKey_, armCode_) &&
                                  Matching(armKey_, armCode_) >= armCount_);
        }
    }
    FreeChain(oldest);
    if (node != nullptr) {
        std::free(node); // dropped: the lane is full
        return 0;
    }
    // Set after the lock is released, so a woken waiter does not block on it at once.
    if (wake) {
        signal_.set();
    }
    return 1;
}

int CMessageQueue::Find(uint32_t key, uint32_t code) {
    os::Lock hold(lock_);
    return OldestMatch(key, code) != nullptr ? 1 : 0;
}

int CMessageQueue::Get(QueuedMessage* out, uint32_t key, uint32_t code) {
    MessageNode* node = nullptr;
    {
        os::Lock hold(lock_);
        Lane* lane = OldestMatch(key, code);
        if (lane == nullptr) {
            return 0;
        }
        node = lane->head;
        lane->head = node->next;
        if (lane->head == nullptr) {
            lane->tail = nullptr;
        }
        --lane->count;
        lane->bytes -= node->size;
        node->next = nullptr;
    }
    if (out != nullptr) {
        *out = QueuedMessage(node);
    } else {
        std::free(node);
    }
    return 1;
}

size_t CMessageQueue::MoveAll(CMessageQueue& to, uint32_t key, uint32_t code) {
    if (&to == this) {
        return 0;
    }
    struct Chain {
        uint32_t key, code;
        MessageNode *head, *tail;
        size_t count, bytes;
    };
    Chain few[2];
    std::vector<Chain> many;
    size_t chains = 0;
    size_t total = 0;
    auto take = [&](Lane& lane) {
        if (lane.head == nullptr) {
            return;
        }
        const Chain c{lane.key, lane.code, lane.head, lane.tail, lane.count, lane.bytes};
        if (chains < 2) {
            few[chains] = c;
        } else {
            many.push_back(c);
        }
        ++chains;
        total += lane.count;
        lane.head = lane.tail = nullptr;
        lane.count = lane.bytes = 0;
    };
    {
        os::Lock hold(lock_);
        ForEachMatchingLane(key, code, take);
    }
    if (total == 0) {
        return 0;
    }
    bool wake = false;
    MessageNode* trimmed[2] = {nullptr, nullptr};
    std::vector<MessageNode*> moreTrimmed;
    {
        os::Lock hold(to.lock_);
        for (size_t i = 0; i < chains; ++i) {
            const Chain& c = i < 2 ? few[i] : many[i - 2];
            Lane& lane = to.LaneFor(c.key, c.code);
            to.Append(lane, c.head, c.tail, c.count, c.bytes);
            if (MessageNode* gone = to.TrimAnswers(lane)) {
                if (i < 2) {
                    trimmed[i] = gone;
                } else {
                    moreTrimmed.push_back(gone);
                }
            }
        }
        wake = to.armed_ > 1 ||
               (to.armed_ == 1 && to.Matching(to.armKey_, to.armCode_) >= to.armCount_);
    }
    FreeChain(trimmed[0]);
    FreeChain(trimmed[1]);
    for (MessageNode* gone : moreTrimmed) {
        FreeChain(gone);
    }
    if (wake) {
        to.signal_.set();
    }
    return total;
}

void CMessageQueue::Purge(uint32_t key) {
    std::vector<MessageNode*> gone;
    {
        os::Lock hold(lock_);
        for (const auto& e : lanes_) {
            const Lane& lane = e.second;
            if (Matches(lane.key, lane.code, key, kAnyCode) && lane.head != nullptr) {
                gone.push_back(lane.head);
            }
        }
        std::erase_if(lanes_, [key](const auto& e) {
            return Matches(e.second.key, e.second.code, key, kAnyCode);
        });
    }
    for (MessageNode* head : gone) {
        FreeChain(head);
    }
}

void CMessageQueue::Clear() {
    std::unordered_map<uint64_t, Lane> gone;
    {
        os::Lock hold(lock_);
        gone.swap(lanes_);
    }
    for (const auto& e : gone) {
        FreeChain(e.second.head);
    }
}

size_t CMessageQueue::Count() {
    os::Lock hold(lock_);
    size_t n = 0;
    for (const auto& e : lanes_) {
        n += e.second.count;
    }
    return n;
}

size_t CMessageQueue::CountMatching(uint32_t key, uint32_t code) {
    os::Lock hold(lock_);
    return Matching(key, code);
}

void CMessageQueue::SetLaneLimit(uint32_t code, size_t max_messages, size_t max_bytes) {
    os::Lock hold(lock_);
    limitCode_ = code;
    limitMessages_ = max_messages;
    limitBytes_ = max_bytes;
}

uint64_t CMessageQueue::TakeDropped(uint32_t key, uint32_t code) {
    os::Lock hold(lock_);
    Lane* lane = LaneOf(key, code);
    return lane != nullptr ? std::exchange(lane->dropped, 0) : 0;
}

void CMessageQueue::SetAnswerLimit(size_t max_messages) {
    os::Lock hold(lock_);
    answerLimit_ = max_messages;
}

uint64_t CMessageQueue::TakeAnswersDropped() {
    os::Lock hold(lock_);
    return std::exchange(answersDropped_, 0);
}

size_t CMessageQueue::Discard(uint32_t key, uint32_t code) {
    MessageNode* gone = nullptr;
    size_t n = 0;
    {
        os::Lock hold(lock_);
        if (Lane* lane = LaneOf(key, code)) {
            gone = lane->head;
            n = lane->count;
            lane->head = lane->tail = nullptr;
            lane->count = lane->bytes = 0;
        }
    }
    FreeChain(gone);
    return n;
}

bool CMessageQueue::ArmWait(uint32_t key, uint32_t code, size_t count) {
    // Cleared before the look, so that an Add after the look is never missed.
    signal_.reset();
    os::Lock hold(lock_);
    if (Matching(key, code) >= std::max<size_t>(count, 1)) {
        return true;
    }
    ++armed_;
    armKey_ = key;
    armCode_ = code;
    armCount_ = std::max<size_t>(count, 1);
    return false;
}

void CMessageQueue::DisarmWait() {
    os::Lock hold(lock_);
    if (armed_ > 0) {
        --armed_;
    }
}
