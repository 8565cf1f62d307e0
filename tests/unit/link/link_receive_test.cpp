// The link's receive path and wait: chunks in through OnReceiveFrameData, answers out
// through ReadFrame2534 and the answer queue.
#include "link/uart_comm_tav.h"

#include "debug_capture.h"
#include "os/thread.h"
#include "temp_root.h"
#include "test_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using linktest::Bytes;
using linktest::Hex;

namespace {

Bytes Frame(const Bytes& data, uint8_t flags, uint8_t seq) {
    Bytes f(data.size() + tavlink::kFrameOverhead);
    f.resize(tavlink::BuildFrame(f.data(), f.size(), data.data(), data.size(), flags, 0xE0, seq));
    return f;
}

// A VCI message of code with the channel key at offset 12 (vehicle messages carry it there).
Bytes Message(uint16_t code, uint32_t key, size_t len = 20) {
    Bytes m = linktest::Command(len, code);
    tavlink::WriteU32(m.data() + 12, key);
    tavlink::FinishCommand(m.data(), m.size());
    return m;
}

class LinkReceive : public ::testing::Test {
protected:
    // Channels 1 and 2 open (ISO15765): their records are kept, others are dropped.
    void SetUp() override {
        (void)linktest::TempRoot();
        ASSERT_EQ(link.m_Channels.GetNewChannelID(6), 1);
        ASSERT_EQ(link.m_Channels.GetNewChannelID(6), 2);
    }
    void Receive(const Bytes& stream) {
        ASSERT_EQ(link.OnReceiveFrameData(stream.data(), static_cast<int>(stream.size())), 1);
    }
    void ReceiveMessage(const Bytes& msg) { Receive(Frame(msg, 0x80, 1)); }
    static Bytes Head(const QueuedMessage& m, size_t n) { return Bytes(m.data(), m.data() + n); }

    CUartCommTav link;
};

constexpr uint32_t kKeyA = 0x01000006; // ChannelID 1, ISO15765
constexpr uint32_t kKeyB = 0x02000006;

TEST_F(LinkReceive, WorkedFrameIsQueuedWithItsCodeAndKeyZero) {
    Receive(Hex("02 11 00 80 00 07 0C 00 45 03 00 00 55 00 01 00 00 00 03 45"));
    CMessageQueue* all = link.RcvAllMsgQueue();
    ASSERT_EQ(all->Count(), 1u);
    QueuedMessage m;
    ASSERT_EQ(all->Get(&m, kAnyKey, kAnyCode), 1);
    EXPECT_EQ(m.code(), 0x0345u);
    EXPECT_EQ(m.key(), 0u);
    EXPECT_EQ(Head(m, 12), Hex("0C 00 45 03 00 00 55 00 01 00 00 00"));
    EXPECT_EQ(m.data()[12], 0); // the rest of the block is not the message
}

TEST_F(LinkReceive, KeyIsTheChannelKeyOnlyForReceivedVehicleMessages) {
    struct Case {
        uint16_t code;
        uint32_t at12;
        uint32_t key;
    };
    const Case cases[] = {
        {0x1004, kKeyA, kKeyA}, {0x1004, kKeyB, kKeyB}, {0x1005, kKeyA, 0}, {0x100D, 3, 0}};
    for (const Case& c : cases) {
        ReceiveMessage(Message(c.code, c.at12));
    }
    for (const Case& c : cases) {
        QueuedMessage m;
        ASSERT_EQ(link.RcvAllMsgQueue()->Get(&m, kAnyKey, kAnyCode), 1);
        EXPECT_EQ(m.code(), c.code);
        EXPECT_EQ(m.key(), c.key);
    }
}

TEST_F(LinkReceive, TwoFrameMessageWritesRecvNok) {
    linktest::DebugCapture debug;
    const Bytes msg = Message(0x1004, kKeyA, 1200);
    Receive(Frame(Bytes(msg.begin(), msg.begin() + 1100), 0x00, 1));
    EXPECT_EQ(link.RcvAllMsgQueue()->Count(), 0u);
    Receive(Frame(Bytes(msg.begin() + 1100, msg.end()), 0x80, 2));
    EXPECT_EQ(debug.lines(), std::vector<std::string>{
                                 "          TAV2534DLL -> Recv NOK\t\tm_ReceiveFrameDataCounter  = "
                                 "1100 \r\n"});
    QueuedMessage m;
    ASSERT_EQ(link.RcvAllMsgQueue()->Get(&m, kKeyA, 0x1004), 1);
    EXPECT_EQ(Head(m, 1200), msg);
}

TEST_F(LinkReceive, ADamagedLastFrameLosesItsRecordButNotTheNextAnswer) {
    // A two-frame record whose last frame arrives damaged (end marker, or length), then the
    // answer of a write: the answer is delivered whole and on its own.
    struct Case {
        const char* what;
        size_t at; // offset in the last frame
        uint8_t value;
    };
    // No start marker in the record's data: a rescan of the damaged frame finds nothing in it.
    Bytes record = Message(0x1004, kKeyA, 2000);
    std::fill(record.begin() + 16, record.end(), uint8_t{0x41});
    tavlink::FinishCommand(record.data(), record.size());
    const Bytes answer = linktest::Command(12, 0x1005);
    Bytes last = Frame(Bytes(record.begin() + 1100, record.end()), 0x80, 2);
    const Case cases[] = {{"end marker", last.size() - 2, 0x00}, {"length", 1, 0x10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = last;
        damaged[c.at] = c.value;
        Receive(Frame(Bytes(record.begin(), record.begin() + 1100), 0x00, 1));
        Receive(damaged);
        Receive(Frame(answer, 0x80, 3));
        ASSERT_EQ(link.ReadFrame2534(500, kKeyA, 0x1005, 0, nullptr), 1);
        QueuedMessage m;
        ASSERT_EQ(link.AnswerQueue()->Get(&m, kKeyA, 0x1005), 1);
        EXPECT_EQ(Head(m, 12), answer);
        EXPECT_EQ(m.data()[12], 0) << "nothing glued to it";
        EXPECT_EQ(link.RcvAllMsgQueue()->Count(), 0u) << "the damaged record is gone";
        // The next record after that is whole again.
        ReceiveMessage(Message(0x1004, kKeyA, 40));
        ASSERT_EQ(link.RcvAllMsgQueue()->Get(&m, kKeyA, 0x1004), 1);
        EXPECT_EQ(tavlink::ReadU16(m.data()), 40u);
    }
}

TEST_F(LinkReceive, OverrunLineIsTheKoreanText) {
    linktest::DebugCapture debug;
    Bytes a(3000, 0x41);
    a[0] = 0x02;
    a[1] = 0xA6; // L = 4,518, the longest the buffer ends
    a[2] = 0x11;
    Receive(a);
    Receive(Bytes(1510, 0x42));
    const std::string expected = "          TAV2534DLL -> "
                                 "\xb5\xa5\xc0\xcc\xc5\xcd \xb9\xf6\xc6\xdb \xbf\xc0\xb9\xf6  "
                                 "\xc7\xf6\xbb\xf3 \xb9\xdf\xbb\xfd (4518 < 4510)\r\n";
    const std::vector<std::string> lines = debug.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], expected);
}

TEST_F(LinkReceive, ReadWithZeroTimeWaitsOnlyBriefly) {
    const uint32_t start = os::tick_ms();
    int count = -1;
    EXPECT_EQ(link.ReadFrame2534(0, 0, 0x1005, 0, &count), 0);
    EXPECT_LT(os::tick_ms() - start, 1000u);
    EXPECT_EQ(count, -1); // nothing moved, nothing stored
}

TEST_F(LinkReceive, ReadMovesEveryMatchingMessageAlreadyQueued) {
    ReceiveMessage(Message(0x1004, kKeyA));
    ReceiveMessage(Message(0x1004, kKeyB));
    ReceiveMessage(Message(0x1004, kKeyA));
    ReceiveMessage(Message(0x1005, 0));
    int count = 0;
    const uint32_t start = os::tick_ms();
    EXPECT_EQ(link.ReadFrame2534(5000, kKeyA, 0x1004, 0, &count), 1);
    EXPECT_LT(os::tick_ms() - start, 1000u); // nothing to wait for
    EXPECT_EQ(count, 2);
    EXPECT_EQ(link.AnswerQueue()->Count(), 2u);
    EXPECT_EQ(link.RcvAllMsgQueue()->Count(), 2u); // channel B's message and the answer stay
    QueuedMessage m;
    EXPECT_EQ(link.RcvAllMsgQueue()->Get(&m, kKeyB, 0x1004), 1);
}

TEST_F(LinkReceive, ReadWaitsForTheWantedCount) {
    ReceiveMessage(Message(0x1005, 0));
    std::thread vci([this] {
        os::sleep_ms(50);
        ReceiveMessage(Message(0x1004, kKeyB)); // another channel: no match, the wait goes on
        os::sleep_ms(20);
        ReceiveMessage(Message(0x1005, 0));
    });
    int count = 0;
    EXPECT_EQ(link.ReadFrame2534(5000, kKeyA, 0x1005, 2, &count), 1);
    vci.join();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(link.AnswerQueue()->Count(), 2u);
}

TEST_F(LinkReceive, ReadGivesUpWhenTheWantedCountDoesNotCome) {
    ReceiveMessage(Message(0x1005, 0));
    int count = 0;
    const uint32_t start = os::tick_ms();
    EXPECT_EQ(link.ReadFrame2534(100, kKeyA, 0x1005, 2, &count), 0);
    EXPECT_LT(os::tick_ms() - start, 2000u);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(link.AnswerQueue()->Count(), 1u); // what was moved stays moved
}

TEST_F(LinkReceive, OtherChannelsTrafficDoesNotStretchTheWait) {
    std::atomic<bool> stop{false};
    std::thread vci([&] {
        const uint32_t start = os::tick_ms();
        while (!stop.load() && os::tick_ms() - start < 4000) {
            ReceiveMessage(Message(0x1004, kKeyB));
            os::sleep_ms(5);
        }
    });
    const uint32_t start = os::tick_ms();
    EXPECT_EQ(link.ReadFrame2534(100, kKeyA, 0x1004, 0, nullptr), 0);
    const uint32_t took = os::tick_ms() - start;
    stop.store(true);
    vci.join();
    EXPECT_LT(took, 2000u);
    EXPECT_EQ(link.AnswerQueue()->Count(), 0u);
}

TEST_F(LinkReceive, LateAnswerIsTakenByTheNextWait) {
    EXPECT_EQ(link.ReadFrame2534(20, 0, 0x1002, 0, nullptr), 0);
    ReceiveMessage(Message(0x1002, 0)); // comes after the wait gave up
    EXPECT_EQ(link.RcvAllMsgQueue()->Count(), 1u);
    EXPECT_EQ(link.ReadFrame2534(20, 0, 0x1002, 0, nullptr), 1);
    QueuedMessage m;
    ASSERT_EQ(link.AnswerQueue()->Get(&m, 0, 0x1002), 1);
    EXPECT_EQ(m.code(), 0x1002u);
}

TEST_F(LinkReceive, Purge) {
    struct Case {
        uint32_t key;
        size_t leftInAll; // of: A's message, B's message, an answer (and one answer moved)
    };
    const Case cases[] = {{kAnyKey, 0}, {kKeyA, 1}, {0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ReceiveMessage(Message(0x1005, 0));
        ASSERT_EQ(link.ReadFrame2534(100, 0, 0x1005, 0, nullptr), 1);
        ReceiveMessage(Message(0x1004, kKeyA));
        ReceiveMessage(Message(0x1004, kKeyB));
        ReceiveMessage(Message(0x1005, 0));
        link.PurgeQueues(c.key);
        EXPECT_EQ(link.AnswerQueue()->Count(), 0u); // answers carry key 0: always purged
        EXPECT_EQ(link.RcvAllMsgQueue()->Count(), c.leftInAll);
        if (c.key == kKeyA) {
            QueuedMessage m;
            EXPECT_EQ(link.RcvAllMsgQueue()->Get(&m, kKeyB, 0x1004), 1);
        }
        link.PurgeQueues(kAnyKey);
    }
}

TEST_F(LinkReceive, AFullChannelQueueDropsAndCountsNewRecordsAndKeepsTheLastAnswers) {
    // Per channel at most 65,536 records or 32 MiB of them, whichever comes first.
    struct Case {
        const char* what;
        size_t recordSize, sent, kept;
    };
    const Case cases[] = {
        {"48-byte records: the count", 48, kReceiveQueueMessages + 300, kReceiveQueueMessages},
        {"1,100-byte records: the bytes", 1100, 31000, kReceiveQueueBytes / 1100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t oldAnswers = link.ArrivalDrops(RecvDrop::OldAnswer);
        Bytes stream;
        uint8_t seq = 0;
        for (size_t i = 0; i < c.sent; ++i) {
            Bytes rec = Message(0x1004, kKeyA, c.recordSize);
            tavlink::WriteU32(rec.data() + 24, static_cast<uint32_t>(i)); // its number
            const Bytes f = Frame(rec, 0x80, ++seq);
            stream.insert(stream.end(), f.begin(), f.end());
            if (i % 1000 == 999) {
                const Bytes answer = Frame(Message(0x1005, 0), 0x80, ++seq);
                stream.insert(stream.end(), answer.begin(), answer.end());
            }
        }
        const Bytes other = Frame(Message(0x1004, kKeyB), 0x80, ++seq);
        stream.insert(stream.end(), other.begin(), other.end());
        for (size_t at = 0; at < stream.size(); at += 1024) {
            const size_t n = std::min<size_t>(1024, stream.size() - at);
            ASSERT_EQ(link.OnReceiveFrameData(stream.data() + at, static_cast<int>(n)), 1);
        }
        CMessageQueue& all = *link.RcvAllMsgQueue();
        EXPECT_EQ(all.CountMatching(kKeyA, 0x1004), c.kept);
        // Answers beyond the last 16 of their code are late ones nobody waits for.
        const size_t answers = c.sent / 1000;
        EXPECT_EQ(all.CountMatching(kAnyKey, 0x1005), std::min(answers, kAnswersPerCode));
        EXPECT_EQ(link.ArrivalDrops(RecvDrop::OldAnswer) - oldAnswers, answers - kAnswersPerCode);
        EXPECT_EQ(all.CountMatching(kKeyB, 0x1004), 1u) << "another channel has room";
        EXPECT_EQ(link.TakeDroppedCount(kKeyA), c.sent - c.kept);
        EXPECT_EQ(link.TakeDroppedCount(kKeyA), 0u);
        // The oldest are kept, in order; each is whole.
        int moved = 0;
        ASSERT_EQ(link.ReadFrame2534(100, kKeyA, 0x1004, 1, &moved), 1);
        EXPECT_EQ(static_cast<size_t>(moved), c.kept);
        QueuedMessage m;
        for (uint32_t i = 0; i < c.kept; ++i) {
            ASSERT_EQ(link.AnswerQueue()->Get(&m, kKeyA, 0x1004), 1);
            ASSERT_EQ(m.size(), c.recordSize);
            ASSERT_EQ(tavlink::ReadU32(m.data() + 24), i);
        }
        link.PurgeQueues(kAnyKey);
    }
}

TEST_F(LinkReceive, MessagesCutAcrossChunksAndFramesAreQueuedWhole) {
    // One stream of a short record, a one-frame 1,100-byte record and a five-frame 4,508-byte
    // record, fed in chunks of every size from 1 to 1,200 bytes against the messages sent.
    const Bytes small = Message(0x1004, kKeyA, 48);
    const Bytes one = Message(0x1004, kKeyA, 1100);
    Bytes big = Message(0x1004, kKeyA, 4508);
    for (size_t i = 36; i < big.size(); ++i) {
        big[i] = static_cast<uint8_t>(i * 7);
    }
    tavlink::FinishCommand(big.data(), big.size());
    Bytes stream;
    uint8_t seq = 0;
    auto sink = [](void* ctx, const uint8_t* f, size_t n) {
        auto* out = static_cast<Bytes*>(ctx);
        out->insert(out->end(), f, f + n);
        return true;
    };
    uint8_t frame[tavlink::kFrameBufferSize];
    for (const Bytes* m : {&small, &one, static_cast<const Bytes*>(&big)}) {
        ASSERT_TRUE(tavlink::EncodeFrames(m->data(), m->size(), 0xE0, &seq, frame, sizeof frame,
                                          sink, &stream));
    }
    for (size_t chunk :
         {size_t{1}, size_t{3}, size_t{7}, size_t{64}, size_t{1024}, size_t{1107}, size_t{1200}}) {
        SCOPED_TRACE(chunk);
        for (size_t at = 0; at < stream.size(); at += chunk) {
            const size_t n = std::min(chunk, stream.size() - at);
            Receive(Bytes(stream.begin() + static_cast<long>(at),
                          stream.begin() + static_cast<long>(at + n)));
        }
        for (const Bytes* want : {&small, &one, static_cast<const Bytes*>(&big)}) {
            QueuedMessage m;
            ASSERT_EQ(link.RcvAllMsgQueue()->Get(&m, kKeyA, 0x1004), 1);
            ASSERT_EQ(m.size(), want->size()) << "held at its own size";
            EXPECT_EQ(Head(m, want->size()), *want);
        }
        EXPECT_EQ(link.RcvAllMsgQueue()->Count(), 0u);
    }
}

TEST_F(LinkReceive, OnDestroyEmptiesAndRemovesTheQueues) {
    ReceiveMessage(Message(0x1005, 0));
    link.OnDestroy();
    EXPECT_EQ(link.RcvAllMsgQueue(), nullptr);
    EXPECT_EQ(link.AnswerQueue(), nullptr);
    // Late bytes and waits after the tear-down do nothing harmful.
    ReceiveMessage(Message(0x1005, 0));
    EXPECT_EQ(link.ReadFrame2534(10, 0, 0x1005, 0, nullptr), 0);
}

} // namespace

namespace {

TEST_F(LinkReceive, WhatNobodyReadsIsDroppedOnArrivalCountedAndSaidOnce) {
    // A burst of records of a channel not open and of codes the library never reads: none
    // is queued, each is counted, and the burst gives one debug line, not one per message.
    linktest::DebugCapture debug;
    constexpr uint32_t kNotOpen = 0x03000006;
    for (int i = 0; i < 500; ++i) {
        ReceiveMessage(Message(0x1004, kNotOpen));
        ReceiveMessage(Message(static_cast<uint16_t>(0x2000 + i), 0));
        ReceiveMessage(Message(0x100B, 0)); // unused codes too
        ReceiveMessage(Message(0x1004, 0)); // no channel has key 0
    }
    ReceiveMessage(Message(0x1004, kKeyA));
    EXPECT_EQ(link.RcvAllMsgQueue()->Count(), 1u);
    EXPECT_EQ(link.ArrivalDrops(RecvDrop::KeyNotOpen), 1000u);
    EXPECT_EQ(link.ArrivalDrops(RecvDrop::UnknownCode), 1000u);
    const std::vector<std::string> lines = debug.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "          TAV2534DLL -> Recv dropped: 1 of channels not open, 0 of "
                        "unknown codes, 0 old answers, 0 damaged frames\r\n");
    // A second later the next drop says what gathered meanwhile.
    os::sleep_ms(1100);
    ReceiveMessage(Message(0x1004, kNotOpen));
    ASSERT_EQ(debug.lines().size(), 2u);
    EXPECT_EQ(debug.lines()[1], "          TAV2534DLL -> Recv dropped: 1000 of channels not "
                                "open, 1000 of unknown codes, 0 old answers, 0 damaged frames\r\n");
}

TEST_F(LinkReceive, ClosingASlotDropsItsLaterRecords) {
    ReceiveMessage(Message(0x1004, kKeyB));
    link.m_Channels.ReleaseChannelID(2);
    ReceiveMessage(Message(0x1004, kKeyB));
    EXPECT_EQ(link.RcvAllMsgQueue()->CountMatching(kKeyB, 0x1004), 1u);
    EXPECT_EQ(link.ArrivalDrops(RecvDrop::KeyNotOpen), 1u);
}

TEST_F(LinkReceive, AnswersQueuedBeforeACommandOfTheirCodeAreDropped) {
    // Late answers of READ_VBATT in both queues; sending the next one drops them (the send
    // itself fails here: there is no VCI), and the write's answer stays.
    ReceiveMessage(Message(0x100D, 0));
    ReceiveMessage(Message(0x100D, 0));
    ASSERT_EQ(link.ReadFrame2534(100, kAnyKey, 0x100D, 0, nullptr), 1);
    ReceiveMessage(Message(0x100D, 0));
    ReceiveMessage(Message(0x1005, 0));
    const Bytes readVbatt = Hex("0C 00 0D 10 00 00 2C 00 03 00 00 00");
    linktest::DebugCapture debug;
    link.SendFrame(readVbatt.data(), 1);
    EXPECT_EQ(link.LateAnswersDropped(), 3u);
    EXPECT_EQ(link.AnswerQueue()->CountMatching(kAnyKey, 0x100D), 0u);
    EXPECT_EQ(link.RcvAllMsgQueue()->CountMatching(kAnyKey, 0x100D), 0u);
    EXPECT_EQ(link.RcvAllMsgQueue()->CountMatching(kAnyKey, 0x1005), 1u);
    EXPECT_EQ(debug.lines(), std::vector<std::string>{"          TAV2534DLL -> 3 late answers of "
                                                      "100d dropped before its command\r\n"});
}

} // namespace
