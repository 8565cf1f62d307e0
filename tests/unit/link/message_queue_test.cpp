#include "link/message_queue.h"

#include <gtest/gtest.h>

#include "os/thread.h"

#include <algorithm>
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

TEST(MessageQueue, AddSetsTheAutoResetSignalOnce) {
    CMessageQueue q;
    EXPECT_EQ(q.Signal().wait(0), os::WaitResult::Timeout);
    q.Add(0x1005, Block(1), 0);
    q.Add(0x1005, Block(2), 0);
    // Two adds before a wait wake it once: the waiter must look into the queue itself.
    EXPECT_EQ(q.Signal().wait(0), os::WaitResult::Signaled);
    EXPECT_EQ(q.Signal().wait(0), os::WaitResult::Timeout);
    EXPECT_EQ(q.Count(), 2u);
}

TEST(MessageQueue, ClearEmptiesAndAddWakesAWaiterOnAnotherThread) {
    CMessageQueue q;
    q.Add(0x1005, Block(1), 0);
    q.Signal().reset();
    q.Clear();
    EXPECT_EQ(q.Count(), 0u);
    EXPECT_EQ(q.Find(kAnyKey, kAnyCode), 0);

    std::thread producer([&q] {
        os::sleep_ms(20);
        q.Add(0x1004, Block(9), 0x01000006);
    });
    EXPECT_EQ(q.Signal().wait(5000), os::WaitResult::Signaled);
    producer.join();
    QueuedMessage m;
    ASSERT_EQ(q.Get(&m, 0x01000006, 0x1004), 1);
    EXPECT_EQ(m.data()[0], 9);
}

TEST(MessageQueue, ConcurrentAddAndGetLoseNothing) {
    CMessageQueue q;
    constexpr int kCount = 2000;
    std::thread producer([&q] {
        for (int i = 0; i < kCount; ++i) {
            const uint8_t b[2] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
            q.Add(0x1004, QueuedMessage::Copy(b, 2), 0x01000006);
        }
    });
    int next = 0;
    while (next < kCount) {
        QueuedMessage m;
        if (q.Get(&m, 0x01000006, 0x1004) == 0) {
            q.Signal().wait(100);
            continue;
        }
        ASSERT_EQ(m.data()[0] | (m.data()[1] << 8), next);
        ++next;
    }
    producer.join();
    EXPECT_EQ(q.Count(), 0u);
}

} // namespace
