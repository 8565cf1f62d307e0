// Frame lengths on the bus, stuff bits included, and the bus's pacing.
#include "sim/bus/can_bus.h"

#include <gtest/gtest.h>

namespace {

TEST(CanFrame, LengthCountsTheFieldsAndTheStuffBitsOfItsContent) {
    struct Row {
        const char* what;
        sim::CanFrame frame;
        uint32_t bits;
    };
    // 111 bits for 8 data bytes of 11-bit identifier without any stuffing; each run of
    // five equal bits adds one.
    sim::CanFrame alternating{0x555, false, 8, {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    sim::CanFrame zeros{0x000, false, 8, {}};
    sim::CanFrame extended{0x18DAF110, true, 8, {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    sim::CanFrame empty{0x555, false, 0, {}};
    // Worked by hand: 111 bits for 8 data bytes behind an 11-bit identifier, 131 behind a
    // 29-bit one, 47 without data, plus one stuff bit after each run of five equal bits.
    const Row rows[] = {
        {"alternating bits: one stuff bit (in the CRC)", alternating, 112},
        {"all zeros: sixteen", zeros, 127},
        {"29-bit identifier: two", extended, 133},
        {"no data: one", empty, 48},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(sim::can_frame_bits(row.frame), row.bits);
        EXPECT_EQ(sim::can_frame_ns(row.frame, 500000), uint64_t{row.bits} * 2000u);
    }
}

TEST(CanBus, PacedFramesFollowOneAnotherAndReachEveryOtherNode) {
    sim::CanBus bus;
    bus.set_paced(true);
    std::vector<std::pair<int, uint64_t>> got;
    const int a = bus.attach([&](const sim::CanFrame&, uint64_t t) { got.push_back({1, t}); });
    bus.attach([&](const sim::CanFrame&, uint64_t t) { got.push_back({2, t}); });
    sim::CanFrame f{0x7E0, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}};
    const uint64_t d = sim::can_frame_ns(f, 500000);
    ASSERT_TRUE(bus.send(a, f, 1000));
    ASSERT_TRUE(bus.send(a, f, 1000)); // queued behind the first
    EXPECT_EQ(bus.next_event_ns(), 1000u);
    bus.run_until(999);
    EXPECT_TRUE(got.empty());
    bus.run_until(1000);
    EXPECT_EQ(got, (std::vector<std::pair<int, uint64_t>>{{2, 1000 + d}, {2, 1000 + 2 * d}}))
        << "the sender hears none of its frames";
    EXPECT_EQ(bus.next_event_ns(), UINT64_MAX);
}

} // namespace
