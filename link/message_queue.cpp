#include "link/message_queue.h"

#include "link/le_bytes.h"
#include "os/thread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>

struct MessageNode {
    MessageNode* next;
    uint64_t order; // given by Add; orders entries across lanes
    uint32_t code;
    uint32_t key;
    uint32_t size;     // readable bytes, padding included
    uint32_t capacity; // bytes allocated after the node

    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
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

size_t FreeAll(MessageNode* head) {
    size_t n = 0;
    while (head != nullptr) {
        MessageNode* next = head->next;
        std::free(head);
        head = next;
        ++n;
    }
    return n;
}

// The free list's lock: held for a few instructions, by the one receiving thread but for the
// rare drain, and constant-initialised (a std::mutex is not on every target).
class SpinLock {
public:
    void lock() {
        while (held_.exchange(true, std::memory_order_acquire)) {
            while (held_.load(std::memory_order_relaxed)) {
                os::sleep_ms(0);
            }
        }
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

// The free list of nodes of kPooledMessageSize bytes, shared by every queue and thread: the
// receiving thread makes messages and the reading one frees them, so the heap would pay for
// each hand-over in its slow path. Freed chains are pushed whole onto one list without a lock;
// the taking side moves that list, whole, to a spare list of its own, which only takers lock,
// so a taker and a freer never wait for each other. It keeps nodes only while some queue
// exists: the last queue to go empties it, so nothing is left when the library is unloaded.
class NodePool {
public:
    constexpr NodePool() = default;

    MessageNode* Take() {
        std::lock_guard<SpinLock> hold(taker_.lock);
        if (taker_.spare == nullptr) {
            taker_.spare = freed_.exchange(nullptr, std::memory_order_acquire);
            if (taker_.spare == nullptr) {
                return nullptr;
            }
        }
        MessageNode* node = taker_.spare;
        taker_.spare = node->next;
        // The next node was last written by a freeing thread: fetched now, it is here when
        // the next message wants it.
        __builtin_prefetch(taker_.spare, 1);
        // One writer (under the lock): a plain store, read by givers without it.
        taker_.taken.store(taker_.taken.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
        return node;
    }
    // Keeps the chain of n nodes first..last whole; false when it does not fit (the caller
    // frees it). The count is raised before the nodes are in, so it is never below them.
    bool Give(MessageNode* first, MessageNode* last, size_t n) {
        if (queues_.load() == 0) {
            return false;
        }
        uint64_t g = given_.load(std::memory_order_relaxed);
        do {
            if (g - taker_.taken.load(std::memory_order_relaxed) + n > kPooledNodeLimit) {
                return false;
            }
        } while (!given_.compare_exchange_weak(g, g + n, std::memory_order_relaxed));
        MessageNode* head = freed_.load(std::memory_order_relaxed);
        do {
            last->next = head;
        } while (!freed_.compare_exchange_weak(head, first));
        if (queues_.load() == 0) {
            Drain(); // the last queue went meanwhile and may not have seen these
        }
        return true;
    }
    size_t Count() const {
        return static_cast<size_t>(given_.load(std::memory_order_relaxed) -
                                   taker_.taken.load(std::memory_order_relaxed));
    }
    void QueueMade() { queues_.fetch_add(1); }
    void QueueGone() {
        if (queues_.fetch_sub(1) == 1) {
            Drain();
        }
    }

private:
    void Drain() {
        std::lock_guard<SpinLock> hold(taker_.lock);
        const size_t n =
            FreeAll(std::exchange(taker_.spare, nullptr)) + FreeAll(freed_.exchange(nullptr));
        taker_.taken.store(taker_.taken.load(std::memory_order_relaxed) + n,
                           std::memory_order_relaxed);
    }

    // What givers write, and apart from it (a line of its own) what the taker writes, so
    // that neither makes the other's line travel at every node.
    std::atomic<MessageNode*> freed_{nullptr};
    std::atomic<uint64_t> given_{0}; // nodes ever counted in; given_ - taken: in the lists
    std::atomic<size_t> queues_{0};  // queues that exist
    struct alignas(64) Taker {
        SpinLock lock;
        MessageNode* spare = nullptr;   // under lock
        std::atomic<uint64_t> taken{0}; // written under lock
    } taker_;
};

// Constant-initialised and never destroyed, so a queue destroyed late in the process's exit
// still finds it.
constinit NodePool g_pool;
static_assert(std::is_trivially_destructible_v<NodePool>);

// Frees a chain: nodes of the pooled size go back to the free list in one step (linked as
// they are: their lines are not written again), the rest (and what the list has no room for)
// to the heap.
void ReleaseChain(MessageNode* head) {
    MessageNode* first = nullptr;
    MessageNode* last = nullptr;
    size_t n = 0;
    while (head != nullptr) {
        MessageNode* next = head->next;
        if (head->capacity == kPooledMessageSize) {
            if (last == nullptr) {
                first = head;
            } else if (last->next != head) {
                last->next = head; // a node of another size was between them
            }
            last = head;
            ++n;
        } else {
            std::free(head);
        }
        head = next;
    }
    if (first != nullptr && !g_pool.Give(first, last, n)) {
        last->next = nullptr;
        FreeAll(first);
    }
}

void ReleaseNode(MessageNode* node) {
    if (node != nullptr) {
        node->next = nullptr;
        ReleaseChain(node);
    }
}

// A node for a message of view bytes: from the free list when it is of the pooled size.
MessageNode* NewNode(size_t view) {
    const size_t capacity = std::max(view, kPooledMessageSize);
    MessageNode* node = capacity == kPooledMessageSize ? g_pool.Take() : nullptr;
    if (node == nullptr) {
        node = static_cast<MessageNode*>(std::malloc(sizeof(MessageNode) + capacity));
    }
    if (node != nullptr) {
        *node = MessageNode{nullptr, 0, 0, 0, 0, static_cast<uint32_t>(capacity)};
    }
    return node;
}

MessageNode* Resize(MessageNode* node, size_t bytes) {
    auto* sized = static_cast<MessageNode*>(std::realloc(node, sizeof(MessageNode) + bytes));
    if (sized != nullptr) {
        sized->capacity = static_cast<uint32_t>(bytes);
    }
    return sized;
}

} // namespace

size_t PooledNodeCount() {
    return g_pool.Count();
}

MessageBatch::View MessageBatch::Iterator::operator*() const {
    return View{node_->bytes(), node_->size};
}

MessageBatch::Iterator& MessageBatch::Iterator::operator++() {
    node_ = node_->next;
    return *this;
}

void MessageBatch::Append(MessageNode* node) {
    node->next = nullptr;
    if (tail_ != nullptr) {
        tail_->next = node;
    } else {
        head_ = node;
    }
    tail_ = node;
    ++count_;
}

IncomingBatch::~IncomingBatch() {
    for (size_t i = 0; i < count_; ++i) {
        ReleaseNode(items_[i].node);
    }
}

bool IncomingBatch::Push(uint32_t code, uint32_t key, QueuedMessage message) {
    if (!message || full()) {
        return false;
    }
    items_[count_++] = Item{code, key, message.release()};
    return true;
}

void MessageBatch::AppendChain(MessageNode* first, MessageNode* last, size_t n) {
    if (tail_ != nullptr) {
        tail_->next = first;
    } else {
        head_ = first;
    }
    tail_ = last;
    count_ += n;
}

void MessageBatch::reset() {
    ReleaseChain(head_);
    head_ = tail_ = nullptr;
    count_ = 0;
}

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
    MessageNode* node = NewNode(view);
    if (node == nullptr) {
        return QueuedMessage();
    }
    node->size = static_cast<uint32_t>(view);
    uint8_t* bytes = node->bytes();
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
    ReleaseNode(node_);
    node_ = nullptr;
}

ReceiveRoom::~ReceiveRoom() {
    ReleaseNode(node_);
}

uint8_t* ReceiveRoom::Reserve(size_t capacity) {
    if (node_ != nullptr && capacity <= capacity_) {
        return node_->bytes();
    }
    MessageNode* grown = node_ == nullptr ? NewNode(capacity) : Resize(node_, capacity);
    if (grown == nullptr) {
        return nullptr;
    }
    node_ = grown;
    capacity_ = grown->capacity;
    return node_->bytes();
}

QueuedMessage ReceiveRoom::Finish(size_t len) {
    if (node_ == nullptr) {
        return QueuedMessage::Copy(nullptr, 0);
    }
    len = std::min(len, capacity_);
    const size_t view = ViewSize(node_->bytes(), len);
    // A message that fits the pooled size keeps (or gets) a node of that size, for reuse.
    const size_t target = std::max(view, kPooledMessageSize);
    if (target != capacity_) {
        // Shrinking keeps the bytes where they are; growing happens only for a message
        // shorter than its header says.
        MessageNode* sized = Resize(node_, target);
        if (sized == nullptr && target > capacity_) {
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

CMessageQueue::CMessageQueue() {
    g_pool.QueueMade();
}

CMessageQueue::~CMessageQueue() {
    Clear();
    g_pool.QueueGone();
}

void CMessageQueue::FreeChain(MessageNode* head) {
    ReleaseChain(head);
}

CMessageQueue::Lane* CMessageQueue::LaneOf(uint32_t key, uint32_t code) {
    const uint64_t id = LaneId(key, code);
    if (lastLane_ != nullptr && lastLaneId_ == id) {
        return lastLane_;
    }
    const auto it = lanes_.find(id);
    if (it == lanes_.end()) {
        return nullptr;
    }
    lastLane_ = &it->second;
    lastLaneId_ = id;
    return lastLane_;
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
    lastLane_ = nullptr;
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
    Link(lane, first, last, count, bytes);
    // Written only under the lock: a plain store, read by waiters without it.
    adds_.store(adds_.load(std::memory_order_relaxed) + count, std::memory_order_release);
}

void CMessageQueue::Link(Lane& lane, MessageNode* first, MessageNode* last, size_t count,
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
}

int CMessageQueue::Add(uint32_t code, QueuedMessage message, uint32_t key) {
    IncomingBatch one;
    one.Push(code, key, std::move(message));
    return AddAll(one) != 0 ? 1 : 0;
}

bool CMessageQueue::Full(const Lane& lane, const MessageNode* node) const {
    return limitMessages_ != 0 && lane.code == limitCode_ &&
           (lane.count >= limitMessages_ || lane.bytes + node->size > limitBytes_);
}

size_t CMessageQueue::AddAll(IncomingBatch& batch) {
    const size_t n = std::exchange(batch.count_, 0);
    if (n == 0) {
        return 0;
    }
    MessageNode* refused = nullptr; // what full lanes dropped, and answers above their bound
    size_t kept = 0;
    bool wake = false;
    {
        os::Lock hold(lock_);
        uint64_t order = g_order.fetch_add(n, std::memory_order_relaxed);
        bool wanted = false; // an appended message matches the armed waiter
        for (size_t i = 0; i < n; ++i) {
            const IncomingBatch::Item& item = batch.items_[i];
            MessageNode* node = item.node;
            node->code = item.code;
            node->key = item.key;
            Lane& lane = LaneFor(item.key, item.code);
            if (Full(lane, node)) {
                ++lane.dropped;
                node->next = refused;
                refused = node;
                continue;
            }
            node->order = order++;
            Link(lane, node, node, 1, node->size);
            ++kept;
            wanted = wanted || (armed_ == 1 && Matches(item.key, item.code, armKey_, armCode_));
            for (MessageNode* old = TrimAnswers(lane); old != nullptr;) {
                MessageNode* next = old->next;
                old->next = refused;
                refused = old;
                old = next;
            }
        }
        if (kept > 0) {
            adds_.store(adds_.load(std::memory_order_relaxed) + kept, std::memory_order_release);
            wake = armed_ > 1 || (wanted && Matching(armKey_, armCode_) >= armCount_);
        }
    }
    FreeChain(refused);
    // Set after the lock is released, so a woken waiter does not block on it at once.
    if (wake) {
        signalMaybeSet_.store(true, std::memory_order_relaxed);
        signal_.set();
    }
    return kept;
}

int CMessageQueue::Find(uint32_t key, uint32_t code) {
    os::Lock hold(lock_);
    return OldestMatch(key, code) != nullptr ? 1 : 0;
}

MessageNode* CMessageQueue::PopHead(Lane& lane) {
    MessageNode* node = lane.head;
    lane.head = node->next;
    if (lane.head == nullptr) {
        lane.tail = nullptr;
    }
    --lane.count;
    lane.bytes -= node->size;
    node->next = nullptr;
    return node;
}

int CMessageQueue::Get(QueuedMessage* out, uint32_t key, uint32_t code) {
    MessageNode* node = nullptr;
    {
        os::Lock hold(lock_);
        Lane* lane = OldestMatch(key, code);
        if (lane == nullptr) {
            return 0;
        }
        node = PopHead(*lane);
    }
    if (out != nullptr) {
        *out = QueuedMessage(node);
    } else {
        ReleaseNode(node);
    }
    return 1;
}

size_t CMessageQueue::Take(MessageBatch* out, uint32_t key, uint32_t code, size_t max) {
    size_t n = 0;
    os::Lock hold(lock_);
    if (key == kAnyKey || code == kAnyCode) {
        for (; n < max; ++n) {
            Lane* lane = OldestMatch(key, code);
            if (lane == nullptr) {
                break;
            }
            out->Append(PopHead(*lane));
        }
        return n;
    }
    // One channel: its own lane and the answers' lane, merged by order, looked up once.
    Lane* own = LaneOf(key, code);
    Lane* answers = key != 0 ? LaneOf(0, code) : nullptr;
    // The whole lane when it fits and nothing is to be merged into it: no node is touched
    // under the lock (they were last written by the receiving thread).
    if (own != nullptr && own->head != nullptr && own->count <= max &&
        (answers == nullptr || answers->head == nullptr)) {
        n = own->count;
        out->AppendChain(own->head, own->tail, n);
        own->head = own->tail = nullptr;
        own->count = own->bytes = 0;
        return n;
    }
    for (; n < max; ++n) {
        Lane* from = own != nullptr && own->head != nullptr ? own : nullptr;
        if (answers != nullptr && answers->head != nullptr &&
            (from == nullptr || answers->head->order < from->head->order)) {
            from = answers;
        }
        if (from == nullptr) {
            break;
        }
        out->Append(PopHead(*from));
    }
    return n;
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
        to.signalMaybeSet_.store(true, std::memory_order_relaxed);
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
        lastLane_ = nullptr;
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
        lastLane_ = nullptr;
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
    // Cleared before the look, so that an Add after the look is never missed; only when a
    // set may be left over.
    if (signalMaybeSet_.exchange(false, std::memory_order_relaxed)) {
        signal_.reset();
    }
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
