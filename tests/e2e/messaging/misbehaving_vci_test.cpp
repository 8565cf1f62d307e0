// A VCI that sends what nobody asked for (a broken firmware, a USB glitch, a hostile device):
// floods of unasked answers, of codes the library never reads and of records for channels
// that are not open, and stray bytes. The library's memory stays bounded and the calls made
// afterwards get their own answers.
#include "tests/e2e/api/test_platform.h"
#include "tests/e2e/messaging/messaging_fixture.h"

#include <cstdio>
#include <functional>

namespace apitest {
namespace {

// The messages framed as the VCI frames them, in one stream.
sim::Bytes Frames(const std::vector<sim::Bytes>& messages) {
    sim::Bytes stream;
    uint8_t seq = 0;
    uint8_t frame[tavlink::kMaxFrameSize];
    auto put = [](void* ctx, const uint8_t* f, size_t n) {
        auto* s = static_cast<sim::Bytes*>(ctx);
        s->insert(s->end(), f, f + n);
        return true;
    };
    for (const sim::Bytes& m : messages) {
        tavlink::EncodeFrames(m.data(), m.size(), tavlink::kClassJ2534, &seq, frame, sizeof frame,
                              put, &stream);
    }
    return stream;
}

class MisbehavingVci : public Messaging {
protected:
    // Sends count messages made by make(i), a thousand to a write, then a record on the open
    // channel: once a read takes it, the library has taken in the whole flood.
    void Flood(size_t count, const std::function<sim::Bytes(size_t)>& make) {
        for (size_t done = 0; done < count;) {
            std::vector<sim::Bytes> batch;
            for (size_t i = 0; i < 1000 && done < count; ++i, ++done) {
                batch.push_back(make(done));
            }
            ASSERT_TRUE(vci_->send_raw_bytes(Frames(batch)));
        }
        ASSERT_TRUE(vci_->send_rx(Key(channel_, ISO15765), VMsg(ISO15765, {0, 0, 7, 0xE8, 0x55})));
        // The ECU's answers to the writes before may come first.
        PASSTHRU_MSG msg{};
        for (int i = 0; i < 10 && msg.Data[4] != 0x55; ++i) {
            J2534_U32 n = 1;
            ASSERT_EQ(api_.ReadMsgs(channel_, &msg, &n, 10000), STATUS_NOERROR);
            ASSERT_EQ(n, 1u);
        }
        ASSERT_EQ(msg.Data[4], 0x55);
    }

    // The calls after a flood get their own answers.
    void CallsSucceed() {
        J2534_U32 mv = 0;
        EXPECT_EQ(api_.Ioctl(channel_, READ_VBATT, nullptr, &mv), STATUS_NOERROR);
        EXPECT_EQ(mv, 12600u);
        PASSTHRU_MSG msg = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00});
        J2534_U32 count = 1;
        EXPECT_EQ(api_.WriteMsgs(channel_, &msg, &count, 1000), STATUS_NOERROR);
    }

    // Growth of the process's memory since `before`, said in the test's output.
    static uint64_t GrowthKb(uint64_t before, const char* what) {
        const uint64_t now = ResidentKb();
        const uint64_t grown = now > before ? now - before : 0;
        std::printf("[ figure   ] %s: resident memory grew by %llu KiB\n", what,
                    static_cast<unsigned long long>(grown));
        return grown;
    }
};

// 300,000 messages kept would be more than 20 MiB; what is bounded costs far less than that.
constexpr size_t kFloodMessages = 300000;
constexpr uint64_t kBoundKb = 8 * 1024;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryCounts = false; // freed blocks wait in the sanitizer's quarantine
#else
constexpr bool kResidentMemoryCounts = true;
#endif

TEST_F(MisbehavingVci, FloodsOfWhatNobodyReadsCostBoundedMemory) {
    AllowWritesTo(channel_, 0x7E0);
    CallsSucceed(); // the first calls' own costs are not the flood's
    struct Row {
        const char* what;
        std::function<sim::Bytes(size_t)> make;
    };
    const Row rows[] = {
        // Answers of READ_VBATT and of a write that say ERR_BUFFER_FULL, never asked for.
        {"unasked answers",
         [](size_t i) {
             return i % 2 == 0 ? sim::make_answer(kFnIoctl, ERR_BUFFER_FULL, {3, 0, 0, 0})
                               : sim::make_answer(kFnWrite, ERR_BUFFER_FULL);
         }},
        // Codes outside the ones the library reads, 57,000 of them distinct.
        {"unknown codes",
         [](size_t i) {
             sim::Bytes m = sim::begin_message(static_cast<uint16_t>(0x2000 + i % 57000));
             sim::append_u32(m, 0);
             return sim::finish_message(m);
         }},
        // Records of 64 channel keys, none of them open.
        {"records of channels not open",
         [](size_t i) {
             const uint32_t key = (static_cast<uint32_t>(2 + i % 8) << 24) |
                                  static_cast<uint32_t>(ISO15765 + (i / 8) % 8);
             return sim::make_rx_record(key, VMsg(ISO15765, {0, 0, 7, 0xE8, 1, 2, 3}));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const uint64_t before = ResidentKb();
        ASSERT_NO_FATAL_FAILURE(Flood(kFloodMessages, row.make));
        const uint64_t grown = GrowthKb(before, row.what);
        if (kResidentMemoryCounts) {
            EXPECT_LT(grown, kBoundKb);
        }
        CallsSucceed();
    }
}

TEST_F(MisbehavingVci, TwoStrayBytesCostAtMostASecond) {
    AllowWritesTo(channel_, 0x7E0);
    // "02 10": a start marker and a length of 0x210 taken with the next frame's 0x02. The
    // write's answer is swallowed by that false frame and found again once the line has been
    // quiet for a second, within the write's own wait.
    ASSERT_TRUE(vci_->send_raw_bytes({0x02, 0x10}));
    PASSTHRU_MSG msg = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00});
    J2534_U32 count = 1;
    uint32_t start = os::tick_ms();
    EXPECT_EQ(api_.WriteMsgs(channel_, &msg, &count, 1000), STATUS_NOERROR);
    EXPECT_LT(os::tick_ms() - start, 2500u);
    // The same bytes, then a quiet second before the next call: it is not delayed at all.
    ASSERT_TRUE(vci_->send_raw_bytes({0x02, 0x10}));
    os::sleep_ms(1200);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        J2534_U32 mv = 0;
        start = os::tick_ms();
        EXPECT_EQ(api_.Ioctl(channel_, READ_VBATT, nullptr, &mv), STATUS_NOERROR);
        EXPECT_EQ(mv, 12600u);
        EXPECT_LT(os::tick_ms() - start, 500u);
    }
}

} // namespace
} // namespace apitest
