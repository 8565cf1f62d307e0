#include "link/frame_codec.h"

#include "test_bytes.h"

#include <gtest/gtest.h>

#include <string>

using namespace tavlink;
using linktest::Bytes;
using linktest::Hex;

namespace {

struct Recorder final : CollectorEvents {
    std::vector<Bytes> messages;
    std::vector<int> continues;
    std::vector<std::pair<int, int>> overruns;
    std::vector<int> too_long;
    int dropped = 0;
    void OnFrameDropped() override { ++dropped; }
    void OnMessage(const uint8_t* data, size_t len) override {
        messages.emplace_back(data, data + len);
    }
    void OnMessageContinues(int counter) override { continues.push_back(counter); }
    void OnOverrun(int l, int index) override { overruns.emplace_back(l, index); }
    void OnMessageTooLong(int counter) override { too_long.push_back(counter); }
};

// The worked example: a 0x0345 answer of 12 bytes in one 20-byte frame.
const Bytes kFrame20 = Hex("02 11 00 80 00 07 0C 00 45 03 00 00 55 00 01 00 00 00 03 45");
const Bytes kMessage12 = Hex("0C 00 45 03 00 00 55 00 01 00 00 00");

Bytes Frame(const Bytes& data, uint8_t flags, uint8_t seq) {
    Bytes f(data.size() + kFrameOverhead);
    f.resize(BuildFrame(f.data(), f.size(), data.data(), data.size(), flags, 0xE0, seq));
    return f;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

void FeedAll(FrameCollector& c, const Bytes& b, Recorder& r) {
    c.Feed(b.data(), b.size(), r);
}

TEST(FrameCollector, WorkedFrameInOneChunk) {
    FrameCollector c;
    c.Reset();
    Recorder r;
    FeedAll(c, kFrame20, r);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0], kMessage12);
    EXPECT_TRUE(r.continues.empty());
    EXPECT_EQ(c.mode(), FrameCollector::kWaitStart);
    EXPECT_EQ(c.index(), 0);
    EXPECT_EQ(c.sequence(), 7);
}

TEST(FrameCollector, WorkedFrameSplitAtEveryPosition) {
    for (size_t cut = 1; cut < kFrame20.size(); ++cut) {
        SCOPED_TRACE(cut);
        FrameCollector c;
        Recorder r;
        c.Feed(kFrame20.data(), cut, r);
        EXPECT_TRUE(r.messages.empty());
        c.Feed(kFrame20.data() + cut, kFrame20.size() - cut, r);
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0], kMessage12);
    }
}

TEST(FrameCollector, WorkedFrameOneByteAtATime) {
    FrameCollector c;
    Recorder r;
    for (uint8_t b : kFrame20) {
        c.Feed(&b, 1, r);
    }
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0], kMessage12);
}

TEST(FrameCollector, TwoFrameMessageOf1200Bytes) {
    const Bytes msg = linktest::Command(1200, 0x1004);
    const Bytes first(msg.begin(), msg.begin() + 1100);
    const Bytes second(msg.begin() + 1100, msg.end());
    const Bytes stream = Cat({Frame(first, 0x00, 1), Frame(second, 0x80, 2)});
    FrameCollector c;
    Recorder r;
    FeedAll(c, stream, r);
    EXPECT_EQ(r.continues, std::vector<int>{1100});
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0], msg);
    EXPECT_EQ(c.counter(), 0);
}

TEST(FrameCollector, MarkersInsideDataAreData) {
    // Data full of 0x02 and 0x03, including a 0x03 where a short frame would end.
    const Bytes data = Hex("02 03 03 02 03 00 03 03 02 02 03");
    FrameCollector c;
    Recorder r;
    FeedAll(c, Frame(data, 0x80, 1), r);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0], data);
}

TEST(FrameCollector, TwoFramesInOneChunkGiveTwoMessagesInOrder) {
    const Bytes a = linktest::Command(12, 0x1005);
    const Bytes b = linktest::Command(30, 0x100D);
    FrameCollector c;
    Recorder r;
    FeedAll(c, Cat({Frame(a, 0x80, 1), Frame(b, 0x80, 2)}), r);
    ASSERT_EQ(r.messages.size(), 2u);
    EXPECT_EQ(r.messages[0], a);
    EXPECT_EQ(r.messages[1], b);
}

TEST(FrameCollector, BytesBeforeStartMarkerAreDropped) {
    FrameCollector c;
    Recorder r;
    FeedAll(c, Cat({Hex("00 FF 03 11 80 03 45"), kFrame20}), r);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0], kMessage12);
}

TEST(FrameCollector, RepeatFlagWithSequenceZeroAddsNothing) {
    const Bytes head = Hex("0C 00 45 03 00 00 55 00");
    const Bytes tail = Hex("01 00 00 00");
    struct Case {
        const char* name;
        Bytes stream;
        Bytes expected;
    };
    const Case cases[] = {
        // 0x40 with sequence 0 is a repeat: its data is left out, 0x80 still ends the message.
        {"repeat ends", Cat({Frame(head, 0x00, 1), Frame(tail, 0x00, 2), Frame(tail, 0xC0, 0)}),
         Cat({head, tail})},
        {"repeat in middle",
         Cat({Frame(head, 0x00, 1), Frame(head, 0x40, 0), Frame(tail, 0x80, 2)}),
         Cat({head, tail})},
        // With any other sequence number bit 6 changes nothing.
        {"not a repeat", Cat({Frame(head, 0x40, 5), Frame(tail, 0xC0, 6)}), Cat({head, tail})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FrameCollector c;
        Recorder r;
        FeedAll(c, k.stream, r);
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0], k.expected);
    }
}

TEST(FrameCollector, DamagedFrameIsDroppedAtItsEndMarker) {
    struct Case {
        const char* name;
        Bytes damaged;
    };
    Bytes bad_len = kFrame20;
    bad_len[1] = 0x05; // L = 5: the end marker is not where L says
    Bytes bad_end = kFrame20;
    bad_end[18] = 0x04; // end marker lost
    const Case cases[] = {{"length", bad_len}, {"end marker", bad_end}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FrameCollector c;
        Recorder r;
        FeedAll(c, k.damaged, r);
        EXPECT_TRUE(r.messages.empty());
        EXPECT_EQ(c.mode(), FrameCollector::kWaitStart); // dropped, nothing held
        EXPECT_EQ(c.index(), 0);
        EXPECT_GE(r.dropped, 1);
        FeedAll(c, kFrame20, r);
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0], kMessage12);
    }
}

TEST(FrameCollector, ResynchronisationDropsTheMessageBeingAssembled) {
    // A message whose later frame is damaged loses what was assembled of it; the next
    // message arrives whole and on its own, not glued to the remains.
    const Bytes head = Hex("0C 00 45 03 00 00 55 00");
    const Bytes tail = Hex("01 00 00 00");
    struct Case {
        const char* name;
        int flags; // of the damaged frame
        size_t at;
        uint8_t value;
    };
    const Case cases[] = {{"damaged length, last frame", 0x80, 1, 0x01},
                          {"damaged end marker, last frame", 0x80, 8, 0x04},
                          {"damaged length, middle frame", 0x00, 1, 0x01}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes broken = Frame(Hex("AA BB"), static_cast<uint8_t>(k.flags), 9);
        broken[k.at] = k.value;
        FrameCollector c;
        Recorder r;
        FeedAll(c, Frame(head, 0x00, 1), r);
        FeedAll(c, broken, r);
        EXPECT_EQ(c.counter(), 0);
        FeedAll(c, Frame(kMessage12, 0x80, 2), r);
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0], kMessage12);
    }
    // A frame that is whole keeps the message going, as before.
    FrameCollector c;
    Recorder r;
    FeedAll(c, Frame(head, 0x00, 1), r);
    FeedAll(c, Frame(tail, 0x80, 2), r);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0], Cat({head, tail}));
}

TEST(FrameCollector, LongGarbageNeverRunsPastTheBuffers) {
    // A start marker, then a length that never matches and no end marker: the collector
    // keeps storing until the check after the chunk. Run under AddressSanitizer.
    struct Case {
        const char* name;
        Bytes chunk;
    };
    Bytes huge_l(4500, 0x41);
    huge_l[0] = 0x02;
    huge_l[1] = 0xFF; // L = 0x7FFF
    huge_l[2] = 0x7F;
    Bytes ends(4500, 0x03); // 0x03 everywhere, L = 0x0303
    ends[0] = 0x02;
    Bytes negative(4500, 0x55);
    negative[0] = 0x02;
    negative[1] = 0x00; // L = -32768
    negative[2] = 0x80;
    const Case cases[] = {{"huge length", huge_l}, {"end markers", ends}, {"negative", negative}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FrameCollector c;
        Recorder r;
        // Several chunks in a row, and one beyond 4,500 bytes (taken as several chunks).
        for (int i = 0; i < 3; ++i) {
            FeedAll(c, k.chunk, r);
        }
        Bytes big = Cat({k.chunk, k.chunk, k.chunk});
        FeedAll(c, big, r);
        EXPECT_EQ(c.mode(), FrameCollector::kWaitStart);
        // The first good frame may end a message that garbage frames started; the second
        // must come through whole.
        FeedAll(c, kFrame20, r);
        const size_t before = r.messages.size();
        FeedAll(c, kFrame20, r);
        ASSERT_EQ(r.messages.size(), before + 1);
        EXPECT_EQ(r.messages.back(), kMessage12);
    }
}

TEST(FrameCollector, FrameRunningPast4500IsReported) {
    // The longest L the buffer can end (4,518): still incomplete past 4,500 bytes after a
    // chunk, the frame is reported with L and the index, and given up.
    Bytes a(3000, 0x41);
    a[0] = 0x02;
    a[1] = 0xA6;
    a[2] = 0x11; // L = 4,518
    const Bytes b(1510, 0x42);
    FrameCollector c;
    Recorder r;
    FeedAll(c, a, r);
    EXPECT_EQ(c.mode(), FrameCollector::kInFrame);
    EXPECT_EQ(c.index(), 3000);
    FeedAll(c, b, r);
    ASSERT_EQ(r.overruns.size(), 1u);
    EXPECT_EQ(r.overruns[0], std::make_pair(4518, 4510));
    EXPECT_EQ(c.mode(), FrameCollector::kWaitStart);
    EXPECT_EQ(c.index(), 0);
}

TEST(FrameCollector, FalseStartMarkerDoesNotSwallowTheFramesBehindIt) {
    // Stray bytes before two good frames, fed whole and split at every position: the frames
    // the false start swallowed are found by scanning again from the byte after it, at once
    // when its end-marker check fails, else when the collector is told to give it up (the
    // link does so after a quiet second).
    const Bytes two = Cat({kFrame20, kFrame20});
    struct Case {
        const char* name;
        Bytes stray;
        bool needsRescan;
    };
    const Case cases[] = {
        {"start and length: L = 0x210 runs past the frames", Hex("02 10"), true},
        {"L = 5 fails at its end marker", Hex("02 05 00 80"), false},
        {"L = 1 cannot end", Hex("02 01 00"), false},
        {"L above the buffer", Hex("02 FF 7F"), false},
        {"negative L", Hex("02 00 80"), false},
        {"start marker only: L = 0x1102", Hex("02"), true},
        {"two false starts", Hex("02 02 10"), true},
    };
    for (const Case& k : cases) {
        const Bytes stream = Cat({k.stray, two});
        for (size_t cut = 0; cut <= stream.size(); ++cut) {
            SCOPED_TRACE(std::string(k.name) + ", cut at " + std::to_string(cut));
            FrameCollector c;
            Recorder r;
            c.Feed(stream.data(), cut, r);
            c.Feed(stream.data() + cut, stream.size() - cut, r);
            if (k.needsRescan) {
                EXPECT_TRUE(r.messages.empty());
                // Each quiet while gives up one false start.
                for (int i = 0; i < 4 && c.index() > 0; ++i) {
                    c.Rescan(r);
                }
            }
            ASSERT_EQ(r.messages.size(), 2u);
            EXPECT_EQ(r.messages[0], kMessage12);
            EXPECT_EQ(r.messages[1], kMessage12);
            EXPECT_EQ(c.index(), 0);
            EXPECT_GE(r.dropped, 1);
        }
    }
}

TEST(FrameCollector, RescanBetweenFramesChangesNothing) {
    const Bytes head = Hex("0C 00 45 03 00 00 55 00");
    FrameCollector c;
    Recorder r;
    FeedAll(c, Frame(head, 0x00, 1), r);
    c.Rescan(r); // between two frames of a message: nothing to give up
    FeedAll(c, Frame(Hex("01 00 00 00"), 0x80, 2), r);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0], kMessage12);
    EXPECT_EQ(r.dropped, 0);
}

TEST(FrameCollector, OverlongMessageIsDroppedWhole) {
    // Five frames of 1,100 bytes: 5,500 bytes, more than a message may hold.
    const Bytes seg(1100, 0x5A);
    Bytes stream;
    for (uint8_t i = 0; i < 5; ++i) {
        stream = Cat({stream, Frame(seg, i == 4 ? 0x80 : 0x00, static_cast<uint8_t>(i + 1))});
    }
    FrameCollector c;
    Recorder r;
    FeedAll(c, stream, r);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_EQ(r.too_long, std::vector<int>{5500});
    // The next message is whole again.
    FeedAll(c, kFrame20, r);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0], kMessage12);
}

TEST(FrameCollector, LargestMessageFits) {
    const Bytes msg = linktest::Command(4508, 0x1004);
    Bytes stream;
    uint8_t seq = 0;
    uint8_t buf[kMaxFrameSize];
    struct Sink {
        static bool Put(void* ctx, const uint8_t* f, size_t n) {
            auto* s = static_cast<Bytes*>(ctx);
            s->insert(s->end(), f, f + n);
            return true;
        }
    };
    ASSERT_TRUE(
        EncodeFrames(msg.data(), msg.size(), 0xE0, &seq, buf, sizeof buf, Sink::Put, &stream));
    FrameCollector c;
    Recorder r;
    FeedAll(c, stream, r);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0], msg);
    EXPECT_TRUE(r.too_long.empty());
}

} // namespace
