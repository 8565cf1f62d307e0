#include "link/message_queue.h"

#include <gtest/gtest.h>

#include "os/thread.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

namespace {

QueuedMessage Block(uint8_t tag) {
    const uint8_t bytes[1] = {tag};
    return QueuedMessage::Copy(bytes, 1);
}

TEST(MessageQueue, MatchRule) {
    struct Case {
        uint32_t entryKey, entryCode, key, code;
        bool match;
    };
    const Case cases[] = {
        {0, 0x1005, 0x01000006, 0x1005, true},          // answers match any channel key
        {0, 0x1005, kAnyKey, kAnyCode, true},           // -1 and 0 match everything
        {0, 0x1005, 0, 0x1002, false},                  // other function code
        {0x01000006, 0x1004, 0x01000006, 0x1004, true}, // own channel key
        {0x01000006, 0x1004, 0x02000006, 0x1004, false},
        {0x01000006, 0x1004, kAnyKey, 0x1004, true},
        {0x01000006, 0x1004, 0x01000006, kAnyCode, true},
        {0x01000006, 0x1004, 0, 0x1004, false}, // key 0 asked: only entries of key 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.entryKey << " " << c.entryCode << " / "
                                        << c.key << " " << c.code);
        EXPECT_EQ(CMessageQueue::Matches(c.entryKey, c.entryCode, c.key, c.code), c.match);
        CMessageQueue q;
        ASSERT_EQ(q.Add(c.entryCode, Block(1), c.entryKey), 1);
        EXPECT_EQ(q.Find(c.key, c.code), c.match ? 1 : 0);
        QueuedMessage m;
        EXPECT_EQ(q.Get(&m, c.key, c.code), c.match ? 1 : 0);
        EXPECT_EQ(q.Count(), c.match ? 0u : 1u);
    }
}

TEST(MessageQueue, GetTakesTheOldestMatchAndLeavesTheRest) {
    CMessageQueue q;
    q.Add(0x1004, Block(1), 0x01000006);
    q.Add(0x1005, Block(2), 0);
    q.Add(0x1004, Block(3), 0x02000006);
    q.Add(0x1005, Block(4), 0);
    EXPECT_EQ(q.Find(0x02000006, 0x1004), 1);
    EXPECT_EQ(q.Count(), 4u); // Find changes nothing

    QueuedMessage m;
    ASSERT_EQ(q.Get(&m, 0x02000006, 0x1004), 1);
    EXPECT_EQ(m.data()[0], 3);
    EXPECT_EQ(m.key(), 0x02000006u);
    ASSERT_EQ(q.Get(&m, kAnyKey, 0x1005), 1);
    EXPECT_EQ(m.data()[0], 2);
    EXPECT_EQ(m.code(), 0x1005u);
    ASSERT_EQ(q.Get(&m, kAnyKey, kAnyCode), 1);
    EXPECT_EQ(m.data()[0], 1);
    ASSERT_EQ(q.Get(&m, kAnyKey, kAnyCode), 1);
    EXPECT_EQ(m.data()[0], 4);
    EXPECT_EQ(q.Get(&m, kAnyKey, kAnyCode), 0);
}

TEST(MessageQueue, MessagesAreHeldAtTheirSizeAndReadAsZerosUpToTheirView) {
    // A message's own bytes, and zeros only up to the record header or its own length field.
    struct Case {
        std::vector<uint8_t> bytes;
        size_t size;
    };
    std::vector<uint8_t> record(48, 0xAB);
    record[0] = 48;
    record[1] = 0;
    std::vector<uint8_t> cut = record;
    cut.resize(40); // says 48, brought 40
    std::vector<uint8_t> big(1200, 0x5A);
    big[0] = 0xB0;
    big[1] = 0x04; // 1,200
    const Case cases[] = {{record, 48}, {cut, 48}, {big, 1200}, {{0x05, 0x00, 0x01}, 36}};
    for (const Case& c : cases) {
        QueuedMessage m = QueuedMessage::Copy(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(m);
        ASSERT_EQ(m.size(), c.size);
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), m.data()));
        for (size_t i = c.bytes.size(); i < m.size(); ++i) {
            ASSERT_EQ(m.data()[i], 0) << i;
        }
    }
}

TEST(MessageQueue, TheSignalWakesAnArmedWaiterOnlyForWhatItWaitsFor) {
    CMessageQueue q;
    constexpr uint32_t kA = 0x01000006, kB = 0x02000006;
    q.Add(0x1005, Block(1), 0);
    EXPECT_EQ(q.Signal().wait(0), os::WaitResult::Timeout) << "nobody armed, nobody signalled";
    // Two of channel A wanted: B's messages, another code and the first A do not wake.
    ASSERT_FALSE(q.ArmWait(kA, 0x1004, 2));
    q.Add(0x1004, Block(2), kB);
    q.Add(0x1002, Block(3), 0);
    q.Add(0x1004, Block(4), kA);
    EXPECT_EQ(q.Signal().wait(0), os::WaitResult::Timeout);
    q.Add(0x1004, Block(5), kA);
    q.Add(0x1004, Block(6), kA);
    // Several adds before the wait wake it once: the waiter must look into the queue itself.
    EXPECT_EQ(q.Signal().wait(0), os::WaitResult::Signaled);
    EXPECT_EQ(q.Signal().wait(0), os::WaitResult::Timeout);
    q.DisarmWait();
    // Already there: no wait at all. An answer (key 0) counts for every channel.
    EXPECT_TRUE(q.ArmWait(kA, 0x1004, 3));
    EXPECT_TRUE(q.ArmWait(kB, 0x1002, 1));
    EXPECT_FALSE(q.ArmWait(kB, 0x1004, 2));
    q.DisarmWait();
    EXPECT_EQ(q.Count(), 6u);
}

TEST(MessageQueue, ClearEmptiesAndAddWakesAWaiterOnAnotherThread) {
    CMessageQueue q;
    q.Add(0x1005, Block(1), 0);
    q.Clear();
    EXPECT_EQ(q.Count(), 0u);
    EXPECT_EQ(q.Find(kAnyKey, kAnyCode), 0);

    ASSERT_FALSE(q.ArmWait(0x01000006, 0x1004, 1));
    std::thread producer([&q] {
        os::sleep_ms(20);
        q.Add(0x1004, Block(9), 0x01000006);
    });
    EXPECT_EQ(q.Signal().wait(5000), os::WaitResult::Signaled);
    q.DisarmWait();
    producer.join();
    QueuedMessage m;
    ASSERT_EQ(q.Get(&m, 0x01000006, 0x1004), 1);
    EXPECT_EQ(m.data()[0], 9);
}

TEST(MessageQueue, MoveAllKeepsTheOrderOfTheChannelAndOfAnswersAcrossLanes) {
    CMessageQueue from, to;
    constexpr uint32_t kA = 0x01000006, kB = 0x02000006;
    to.Add(0x1004, Block(0), kA); // moved earlier, older than all of them
    from.Add(0x1004, Block(1), kA);
    from.Add(0x1004, Block(2), 0); // a record without a channel byte matches every key
    from.Add(0x1004, Block(3), kB);
    from.Add(0x1004, Block(4), kA);
    from.Add(0x1005, Block(5), 0);
    EXPECT_EQ(from.MoveAll(to, kA, 0x1004), 3u);
    EXPECT_EQ(from.Count(), 2u);
    std::vector<int> order;
    QueuedMessage m;
    while (to.Get(&m, kA, 0x1004) == 1) {
        order.push_back(m.data()[0]);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 4}));
    EXPECT_EQ(from.MoveAll(to, kA, 0x1004), 0u);
    EXPECT_EQ(from.MoveAll(to, kAnyKey, kAnyCode), 2u);
    EXPECT_EQ(to.Count(), 2u);
}

TEST(MessageQueue, PurgeTakesTheKeysLanesAndEveryAnswerInOneStep) {
    struct Case {
        uint32_t key;
        size_t left;
    };
    constexpr uint32_t kA = 0x01000006, kB = 0x02000006;
    for (const Case& c : {Case{kA, 2}, Case{kB, 3}, Case{kAnyKey, 0}}) {
        SCOPED_TRACE(c.key);
        CMessageQueue q;
        for (int i = 0; i < 3; ++i) {
            q.Add(0x1004, Block(1), kA);
        }
        q.Add(0x1004, Block(2), kB);
        q.Add(0x1004, Block(3), kB);
        q.Add(0x1002, Block(4), 0);
        q.Purge(c.key);
        EXPECT_EQ(q.Count(), c.left);
        EXPECT_EQ(q.Find(kAnyKey, 0x1002), 0) << "answers go with every purge";
    }
}

TEST(MessageQueue, FullLanesDropAndCountNewRecordsButNeverAnswers) {
    // The bound holds per channel key, by count or by bytes, whichever comes first.
    struct Case {
        const char* what;
        size_t maxMessages, maxBytes, recordSize, sent, kept;
    };
    const Case cases[] = {
        {"count", 4, 1 << 20, 48, 7, 4},
        {"bytes", 100, 1000, 300, 7, 3},
        {"both at once", 3, 900, 300, 5, 3},
    };
    constexpr uint32_t kA = 0x01000006, kB = 0x02000006;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMessageQueue q;
        q.SetLaneLimit(0x1004, c.maxMessages, c.maxBytes);
        std::vector<uint8_t> rec(c.recordSize, 0);
        for (size_t i = 0; i < c.sent; ++i) {
            rec[0] = static_cast<uint8_t>(i);
            rec[1] = 0;
            const int added = q.Add(0x1004, QueuedMessage::Copy(rec.data(), rec.size()), kA);
            EXPECT_EQ(added, i < c.kept ? 1 : 0) << i;
            q.Add(0x1005, Block(0xEE), 0); // an answer between them is always kept
        }
        q.Add(0x1004, Block(0xBB), kB); // another channel's lane is not full
        EXPECT_EQ(q.CountMatching(kA, 0x1004), c.kept);
        EXPECT_EQ(q.CountMatching(kAnyKey, 0x1005), c.sent);
        EXPECT_EQ(q.TakeDropped(kA, 0x1004), c.sent - c.kept);
        EXPECT_EQ(q.TakeDropped(kA, 0x1004), 0u) << "taken once";
        EXPECT_EQ(q.TakeDropped(kB, 0x1004), 0u);
        // Kept in order, the oldest first; taking makes room again.
        QueuedMessage m;
        for (size_t i = 0; i < c.kept; ++i) {
            ASSERT_EQ(q.Get(&m, kA, 0x1004), 1);
            EXPECT_EQ(m.data()[0], i);
        }
        EXPECT_EQ(q.Add(0x1004, QueuedMessage::Copy(rec.data(), rec.size()), kA), 1);
        // A purge forgets what was dropped.
        for (size_t i = 0; i < c.sent; ++i) {
            q.Add(0x1004, QueuedMessage::Copy(rec.data(), rec.size()), kA);
        }
        q.Purge(kA);
        EXPECT_EQ(q.TakeDropped(kA, 0x1004), 0u);
    }
}

TEST(MessageQueue, ConcurrentAddAndGetLoseNothing) {
    // One at a time, and in batches whose nodes go back to the free list while the producer
    // takes nodes from it; the producer adds one at a time, or (with batches of 7) five at once.
    for (const size_t batch : {size_t{0}, size_t{7}, size_t{1000}}) {
        SCOPED_TRACE(batch);
        CMessageQueue q;
        constexpr int kCount = 20000;
        std::thread producer([&q, batch] {
            IncomingBatch incoming;
            for (int i = 0; i < kCount; ++i) {
                const uint8_t b[2] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
                if (batch != 7) {
                    q.Add(0x1004, QueuedMessage::Copy(b, 2), 0x01000006);
                    continue;
                }
                incoming.Push(0x1004, 0x01000006, QueuedMessage::Copy(b, 2));
                if (i % 5 == 4 || i == kCount - 1) {
                    q.AddAll(incoming);
                }
            }
        });
        int next = 0;
        auto check = [&next](const uint8_t* d) {
            EXPECT_EQ(d[0] | (d[1] << 8), next & 0xFFFF);
            ++next;
        };
        while (next < kCount) {
            size_t got = 0;
            if (batch == 0) {
                QueuedMessage m;
                got = static_cast<size_t>(q.Get(&m, 0x01000006, 0x1004));
                if (got != 0) {
                    check(m.data());
                }
            } else {
                MessageBatch taken;
                got = q.Take(&taken, 0x01000006, 0x1004, batch);
                EXPECT_LE(got, batch);
                EXPECT_EQ(taken.size(), got);
                for (const MessageBatch::View v : taken) {
                    check(v.data);
                }
            }
            if (got == 0) {
                if (!q.ArmWait(0x01000006, 0x1004, 1)) {
                    q.Signal().wait(100);
                }
                q.DisarmWait();
            }
        }
        producer.join();
        EXPECT_EQ(next, kCount);
        EXPECT_EQ(q.Count(), 0u);
    }
}

// A batch is queued as its messages one by one would be (order, lane bounds, drop counts),
// with one signal; a lane that fits is then taken whole.
TEST(MessageQueue, AddAllQueuesABatchAsSingleAddsWouldAndSignalsOnce) {
    constexpr uint32_t kA = 0x01000006, kB = 0x02000006;
    CMessageQueue q;
    q.SetLaneLimit(0x1004, 3, 1 << 20);
    ASSERT_FALSE(q.ArmWait(kA, 0x1004, 2));
    IncomingBatch batch;
    const std::pair<uint32_t, uint32_t> added[] = {{kA, 0x1004}, {kB, 0x1004}, {kA, 0x1004},
                                                   {kA, 0x1004}, {kA, 0x1004}, {0, 0x1005}};
    for (size_t i = 0; i < std::size(added); ++i) {
        ASSERT_TRUE(
            batch.Push(added[i].second, added[i].first, Block(static_cast<uint8_t>(i + 1))));
    }
    EXPECT_FALSE(batch.Push(0x1004, kA, QueuedMessage())) << "an empty message is no message";
    EXPECT_EQ(q.AddAll(batch), 5u) << "channel A's lane holds 3";
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(q.AddAll(batch), 0u);
    EXPECT_EQ(q.Signal().wait(0), os::WaitResult::Signaled);
    EXPECT_EQ(q.Signal().wait(0), os::WaitResult::Timeout) << "once for the batch";
    q.DisarmWait();
    EXPECT_EQ(q.TakeDropped(kA, 0x1004), 1u);
    auto take = [&q](uint32_t key, uint32_t code, size_t max) {
        MessageBatch taken;
        q.Take(&taken, key, code, max);
        std::vector<int> tags;
        for (const MessageBatch::View v : taken) {
            tags.push_back(v.data[0]);
        }
        return tags;
    };
    EXPECT_EQ(take(kA, 0x1004, 2), (std::vector<int>{1, 3}));
    EXPECT_EQ(take(kA, 0x1004, 100), (std::vector<int>{4}));
    EXPECT_EQ(take(kA, 0x1005, 1), (std::vector<int>{6}));
    EXPECT_EQ(take(kB, 0x1004, 1), (std::vector<int>{2}));
    EXPECT_EQ(q.Count(), 0u);
    // What a batch still holds when it goes is freed with it (ASan would tell).
    IncomingBatch left;
    left.Push(0x1004, kA, Block(9));
}

TEST(MessageQueue, TakeTakesUpToItsCountOfTheOldestMatchesInTheirOrder) {
    // Channel A's records, answers (key 0, which match every key) and channel B's records,
    // interleaved; tags give the order they came in.
    constexpr uint32_t kA = 0x01000006, kB = 0x02000006;
    struct Case {
        const char* what;
        uint32_t key, code;
        size_t max;
        std::vector<int> taken, left; // tags; left: what Get then finds for (key, code)
    };
    const Case cases[] = {
        {"a few, across the answers' lane", kA, 0x1004, 3, {1, 2, 4}, {5, 7}},
        {"more than there are", kA, 0x1004, 100, {1, 2, 4, 5, 7}, {}},
        {"none", kA, 0x1004, 0, {}, {1, 2, 4, 5, 7}},
        {"another channel", kB, 0x1004, 2, {2, 3}, {5, 6}},
        {"every key", kAnyKey, 0x1004, 4, {1, 2, 3, 4}, {5, 6, 7}},
        {"every code", kA, kAnyCode, 3, {1, 2, 4}, {5, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMessageQueue q;
        const std::pair<uint32_t, uint32_t> added[] = {{kA, 0x1004}, {0, 0x1004}, {kB, 0x1004},
                                                       {kA, 0x1004}, {0, 0x1004}, {kB, 0x1004},
                                                       {kA, 0x1004}, {0, 0x1005}};
        for (size_t i = 0; i < std::size(added); ++i) {
            ASSERT_EQ(q.Add(added[i].second, Block(static_cast<uint8_t>(i + 1)), added[i].first),
                      1);
        }
        MessageBatch batch;
        EXPECT_EQ(q.Take(&batch, c.key, c.code, c.max), c.taken.size());
        std::vector<int> tags;
        for (const MessageBatch::View v : batch) {
            ASSERT_EQ(v.size, kMessageMinimumView);
            tags.push_back(v.data[0]);
        }
        EXPECT_EQ(tags, c.taken);
        batch.reset();
        EXPECT_EQ(batch.size(), 0u);
        EXPECT_EQ(q.Count(), std::size(added) - c.taken.size());
        tags.clear();
        QueuedMessage m;
        while (q.Get(&m, c.key, c.code) == 1) {
            tags.push_back(m.data()[0]);
        }
        EXPECT_EQ(tags, c.left);
    }
}

TEST(MessageQueue, WhatTakeTakesMakesRoomInAFullLane) {
    constexpr uint32_t kA = 0x01000006;
    CMessageQueue q;
    q.SetLaneLimit(0x1004, 3, 3 * kMessageMinimumView);
    for (uint8_t i = 0; i < 4; ++i) {
        EXPECT_EQ(q.Add(0x1004, Block(i), kA), i < 3 ? 1 : 0) << int{i};
    }
    MessageBatch batch;
    ASSERT_EQ(q.Take(&batch, kA, 0x1004, 2), 2u);
    EXPECT_EQ(q.Add(0x1004, Block(10), kA), 1);
    EXPECT_EQ(q.Add(0x1004, Block(11), kA), 1);
    EXPECT_EQ(q.Add(0x1004, Block(12), kA), 0) << "full again, by count and by bytes";
    EXPECT_EQ(q.TakeDropped(kA, 0x1004), 2u);
}

TEST(MessageQueue, FreedSmallNodesAreReusedWithinTheirBoundAndGoWithTheLastQueue) {
    const size_t before = PooledNodeCount();
    {
        CMessageQueue q;
        // A node that held other bytes reads as zeros beyond the new message's own.
        std::vector<uint8_t> full(kPooledMessageSize, 0xFF);
        full[0] = kPooledMessageSize; // its own length
        full[1] = 0;
        QueuedMessage::Copy(full.data(), full.size()).reset();
        ASSERT_EQ(PooledNodeCount(), before + 1);
        std::vector<uint8_t> cut(40, 0xAB);
        cut[0] = 48; // says 48, brought 40
        cut[1] = 0;
        QueuedMessage m = QueuedMessage::Copy(cut.data(), cut.size());
        ASSERT_EQ(PooledNodeCount(), before) << "the freed node was used again";
        ASSERT_EQ(m.size(), 48u);
        for (size_t i = cut.size(); i < m.size(); ++i) {
            ASSERT_EQ(m.data()[i], 0) << i;
        }
        m.reset();
        // Larger messages go to the heap; so do small ones beyond the bound.
        std::vector<uint8_t> big(1200, 0x5A);
        big[0] = 0xB0;
        big[1] = 0x04;
        QueuedMessage::Copy(big.data(), big.size()).reset();
        EXPECT_EQ(PooledNodeCount(), before + 1);
        for (size_t i = 0; i < kPooledNodeLimit + 100; ++i) {
            ASSERT_EQ(q.Add(0x1005, Block(static_cast<uint8_t>(i)), 0), 1);
        }
        for (MessageBatch batch; q.Take(&batch, kAnyKey, 0x1005, 100) != 0;) {
            batch.reset();
        }
        EXPECT_LE(PooledNodeCount(), kPooledNodeLimit);
        EXPECT_GT(PooledNodeCount(), kPooledNodeLimit - 100) << "kept up to the bound";
        // A message assembled in a room of the largest size leaves it at the pooled size.
        const size_t held = PooledNodeCount();
        ReceiveRoom room;
        uint8_t* r = room.Reserve(kMessageBlockSize);
        ASSERT_NE(r, nullptr);
        std::memcpy(r, full.data(), full.size());
        QueuedMessage assembled = room.Finish(48);
        ASSERT_EQ(assembled.size(), 48u);
        assembled.reset();
        EXPECT_EQ(PooledNodeCount(), std::min(held + 1, kPooledNodeLimit));
    }
    EXPECT_EQ(PooledNodeCount(), 0u) << "nothing is kept once no queue exists";
    QueuedMessage::Copy(nullptr, 0).reset();
    EXPECT_EQ(PooledNodeCount(), 0u);
}

} // namespace

TEST(MessageQueue, AnswerLanesKeepTheNewestAnswersOfEachCode) {
    // Answers (key 0) beyond the bound push out the oldest of their code, in Add and in a
    // move into the queue; records of channels and other codes are not touched.
    constexpr uint32_t kA = 0x01000006;
    CMessageQueue from, to;
    from.SetAnswerLimit(3);
    to.SetAnswerLimit(3);
    for (uint8_t i = 0; i < 5; ++i) {
        from.Add(0x100D, Block(i), 0);
        from.Add(0x1004, Block(i), kA);
    }
    from.Add(0x1005, Block(0x55), 0);
    EXPECT_EQ(from.CountMatching(kAnyKey, 0x100D), 3u);
    EXPECT_EQ(from.CountMatching(kA, 0x1004), 5u);
    EXPECT_EQ(from.TakeAnswersDropped(), 2u);
    EXPECT_EQ(from.TakeAnswersDropped(), 0u) << "taken once";
    to.Add(0x100D, Block(0xA0), 0);
    to.Add(0x100D, Block(0xA1), 0);
    EXPECT_EQ(from.MoveAll(to, kAnyKey, 0x100D), 3u);
    EXPECT_EQ(to.TakeAnswersDropped(), 2u);
    QueuedMessage m;
    for (int want : {2, 3, 4}) {
        ASSERT_EQ(to.Get(&m, kA, 0x100D), 1);
        EXPECT_EQ(m.data()[0], want);
    }
    // Discard empties exactly one lane.
    EXPECT_EQ(from.Discard(0, 0x1005), 1u);
    EXPECT_EQ(from.Discard(0, 0x1005), 0u);
    EXPECT_EQ(from.CountMatching(kA, 0x1004), 5u);
}
