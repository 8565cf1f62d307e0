#include "link/frame_codec.h"

#include "test_bytes.h"

#include <gtest/gtest.h>

using namespace tavlink;
using linktest::Bytes;
using linktest::Hex;

namespace {

struct Capture {
    std::vector<Bytes> frames;
    size_t refuse_at = SIZE_MAX; // index of the frame the sink refuses
};

bool Collect(void* ctx, const uint8_t* frame, size_t len) {
    auto* c = static_cast<Capture*>(ctx);
    if (c->frames.size() == c->refuse_at) {
        return false;
    }
    c->frames.emplace_back(frame, frame + len);
    return true;
}

std::vector<Bytes> Encode(const Bytes& data, uint8_t marker, uint8_t* seq) {
    Capture c;
    uint8_t buf[kMaxFrameSize];
    EXPECT_TRUE(EncodeFrames(data.data(), data.size(), marker, seq, buf, sizeof buf, Collect, &c));
    return c.frames;
}

TEST(CommandChecksum, FirmwareQueryIs0x0050AndIgnoresTheChecksumField) {
    Bytes q = Hex("08 00 45 03 00 00 FF FF");
    EXPECT_EQ(CommandChecksum(q.data(), q.size()), 0x0050);
    EXPECT_EQ(FinishCommand(q.data(), q.size()), 0x0050);
    EXPECT_EQ(q, Hex("08 00 45 03 00 00 50 00"));
}

TEST(CommandChecksum, SumWrapsAt16Bits) {
    Bytes cmd(300, 0xFF);
    WriteU16(cmd.data(), 300);
    // 298 bytes counted (all but offsets 6 and 7): 0x2C + 0x01 + 296 * 0xFF.
    const unsigned expected = (0x2C + 0x01 + 296u * 0xFF) & 0xFFFF;
    EXPECT_EQ(FinishCommand(cmd.data(), cmd.size()), expected);
    EXPECT_EQ(ReadU16(cmd.data() + 6), expected);
}

TEST(CommandChecksum, LengthFieldBeyondCapacityIsNotFollowed) {
    Bytes cmd = Hex("FF FF 01 00 00 00 00 00 05");
    // Only the 9 bytes that exist are summed: 0xFF + 0xFF + 0x01 + 0x05.
    EXPECT_EQ(FinishCommand(cmd.data(), cmd.size()), 0x0204);
}

TEST(CommandChecksum, WordSumsAgreeWithByteSumsAtEveryLengthAndAlignment) {
    // Every length up to past two flushes of the 16-bit lanes (1,024 bytes each), from each
    // start offset of a word, on bytes that make the lanes as full as they get.
    Bytes bytes(2100 + 8);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i % 3 == 0 ? 0xFF : i * 37 + 11);
    }
    for (size_t start = 0; start < 8; ++start) {
        uint32_t plain = 0;
        for (size_t len = 0; len <= 2100; ++len) {
            ASSERT_EQ(ByteSum(bytes.data() + start, len), plain) << start << " " << len;
            plain += bytes[start + len];
        }
    }
    // The worked received frame: its message's checksum field and its frame checksum.
    const Bytes frame = Hex("02 11 00 80 00 07 0C 00 45 03 00 00 55 00 01 00 00 00 03 45");
    EXPECT_EQ(CommandChecksum(frame.data() + 6, 12), 0x0055);
    EXPECT_EQ(FrameChecksum(frame.data(), frame.size()), 0x45);
}

TEST(FrameEncoder, WorkedExamplesByteForByte) {
    uint8_t seq = 0; // as after StartComm
    const auto first = Encode(Hex("08 00 45 03 00 00 50 00"), kClassFirmware, &seq);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], Hex("02 0D 00 80 00 01 08 00 45 03 00 00 50 00 03 31"));

    Bytes vbatt = Hex("0C 00 0D 10 00 00 00 00 03 00 00 00");
    FinishCommand(vbatt.data(), vbatt.size());
    EXPECT_EQ(vbatt, Hex("0C 00 0D 10 00 00 2C 00 03 00 00 00"));
    const auto second = Encode(vbatt, kClassJ2534, &seq);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], Hex("02 11 00 80 E0 02 0C 00 0D 10 00 00 2C 00 03 00 00 00 03 CE"));
    EXPECT_EQ(seq, 2);
}

TEST(FrameEncoder, Segmentation) {
    struct Case {
        size_t len;
        std::vector<size_t> segments;
    };
    const Case cases[] = {
        {8, {8}},
        {1099, {1099}},
        {1100, {1100}},
        {1101, {1100, 1}},
        {2200, {1100, 1100}},
        {2300, {1100, 1100, 100}},
        {4508, {1100, 1100, 1100, 1100, 108}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        const Bytes cmd = linktest::Command(c.len, 0x1005);
        uint8_t seq = 40;
        const auto frames = Encode(cmd, kClassJ2534, &seq);
        ASSERT_EQ(frames.size(), c.segments.size());
        Bytes joined;
        for (size_t i = 0; i < frames.size(); ++i) {
            const Bytes& f = frames[i];
            const size_t seg = c.segments[i];
            ASSERT_EQ(f.size(), seg + 8);
            EXPECT_EQ(f[0], 0x02);
            EXPECT_EQ(ReadU16(&f[1]), seg + 5);
            EXPECT_EQ(f[3], i + 1 == frames.size() ? 0x80 : 0x00);
            EXPECT_EQ(f[4], 0xE0);
            EXPECT_EQ(f[5], 41 + i);
            EXPECT_EQ(f[seg + 6], 0x03);
            EXPECT_EQ(f[seg + 7], FrameChecksum(f.data(), f.size()));
            joined.insert(joined.end(), f.begin() + 6, f.begin() + 6 + static_cast<long>(seg));
        }
        EXPECT_EQ(joined, cmd);
    }
}

TEST(FrameEncoder, FrameChecksumCoversLengthThroughEndMarkerOnly) {
    uint8_t frame[16];
    const uint8_t data[] = {0xAA, 0x55};
    ASSERT_EQ(BuildFrame(frame, sizeof frame, data, 2, 0x80, 0xE0, 9), 10u);
    // 07 00 80 E0 09 AA 55 03: the start marker and the checksum itself are left out.
    EXPECT_EQ(frame[9], (0x07 + 0x80 + 0xE0 + 0x09 + 0xAA + 0x55 + 0x03) & 0xFF);
}

TEST(FrameEncoder, SequenceWrapsAfter255) {
    uint8_t seq = 0;
    const Bytes cmd = linktest::Command(8, 0x1005);
    std::vector<uint8_t> seen;
    for (int i = 0; i < 257; ++i) {
        const auto frames = Encode(cmd, kClassJ2534, &seq);
        ASSERT_EQ(frames.size(), 1u);
        seen.push_back(frames[0][5]);
    }
    EXPECT_EQ(seen[0], 1);
    EXPECT_EQ(seen[254], 255);
    EXPECT_EQ(seen[255], 0);
    EXPECT_EQ(seen[256], 1);
}

TEST(FrameEncoder, RefusedFrameStopsTheRest) {
    const Bytes cmd = linktest::Command(2300, 0x1005);
    Capture c;
    c.refuse_at = 1;
    uint8_t seq = 0;
    uint8_t buf[kMaxFrameSize];
    EXPECT_FALSE(
        EncodeFrames(cmd.data(), cmd.size(), kClassJ2534, &seq, buf, sizeof buf, Collect, &c));
    EXPECT_EQ(c.frames.size(), 1u);
}

TEST(FrameEncoder, BoundsAreKept) {
    uint8_t small[10];
    const uint8_t data[3] = {1, 2, 3};
    EXPECT_EQ(BuildFrame(small, sizeof small, data, 3, 0, 0, 0), 0u);  // needs 11
    EXPECT_EQ(BuildFrame(small, sizeof small, data, 2, 0, 0, 0), 10u); // exactly fits
    uint8_t seq = 0;
    Capture c;
    uint8_t buf[100];
    const Bytes cmd = linktest::Command(200, 0x1005);
    // A frame buffer too small for the segment limit is refused before anything is sent.
    EXPECT_FALSE(
        EncodeFrames(cmd.data(), cmd.size(), kClassJ2534, &seq, buf, sizeof buf, Collect, &c));
    EXPECT_TRUE(c.frames.empty());
    EXPECT_EQ(seq, 0);
    // A command of length 0 sends nothing and succeeds.
    EXPECT_TRUE(EncodeFrames(cmd.data(), 0, kClassJ2534, &seq, buf, sizeof buf, Collect, &c, 50));
    EXPECT_TRUE(c.frames.empty());
}

} // namespace
