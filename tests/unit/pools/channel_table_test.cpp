#include "pools/channel_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kCan = 0x05;
constexpr uint32_t kIso15765 = 0x06;

TEST(ChannelTableTest, HandsOutTheLowestFreeSlotWithItsKey) {
    CChannelTable t;
    EXPECT_EQ(t.GetNewChannelID(kCan), 1);
    EXPECT_EQ(t.GetNewChannelID(kIso15765), 2);
    EXPECT_EQ(t.GetNewChannelID(kCan), 3);
    EXPECT_EQ(t.Entry(2)->key, 0x02000006u);
    EXPECT_EQ(t.Entry(3)->key, 0x03000005u);

    t.ReleaseChannelID(1);
    EXPECT_EQ(t.Entry(1)->inUse, 0u);
    EXPECT_EQ(t.Entry(1)->key, 0x01000005u) << "the key stays when the slot is freed";
    EXPECT_EQ(t.GetNewChannelID(kIso15765), 1);
    EXPECT_EQ(t.Entry(1)->key, 0x01000006u);
    EXPECT_EQ(t.GetNewChannelID(kCan), 4);
    EXPECT_EQ(t.Entry(0)->inUse, 0u) << "entry 0 is never handed out";
}

TEST(ChannelTableTest, EleventhChannelFailsAndChangesNothing) {
    CChannelTable t;
    for (int slot = 1; slot <= 10; ++slot) {
        ASSERT_EQ(t.GetNewChannelID(kCan), slot);
    }
    EXPECT_EQ(t.GetNewChannelID(kIso15765), 0);
    for (uint32_t slot = 0; slot <= 10; ++slot) {
        EXPECT_EQ(t.Entry(slot)->key, slot == 0 ? 0u : (slot << 24) | kCan);
    }
    t.ReleaseChannelID(7);
    EXPECT_EQ(t.GetNewChannelID(kIso15765), 7);
}

TEST(ChannelTableTest, ReserveLeavesThePlaceholderFlagAlone) {
    CChannelTable t;
    t.Entry(1)->placeholder = 1;
    ASSERT_EQ(t.GetNewChannelID(kCan), 1);
    EXPECT_EQ(t.Entry(1)->placeholder, 1u);
    t.ReleaseChannelID(1);
    EXPECT_EQ(t.Entry(1)->placeholder, 0u);
}

// Release of one slot, of all (-1) and of values that name no slot.
TEST(ChannelTableTest, ReleaseClearsInUseAndPlaceholderOfWhatItNames) {
    struct Case {
        uint32_t release;
        std::vector<uint32_t> freed; // entries whose flags become 0
    };
    const std::vector<Case> cases{
        {kAllChannels, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {5, {5}},
        {10, {10}},
        {0, {}},
        {11, {}},
        {0x7FFFFFFFu, {}},
        {0xFFFFFFFEu, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("ReleaseChannelID(" + std::to_string(static_cast<int32_t>(c.release)) + ")");
        CChannelTable t;
        for (int i = 0; i < 10; ++i) {
            t.GetNewChannelID(kCan);
        }
        for (uint32_t e = 0; e <= 10; ++e) {
            t.Entry(e)->inUse = 1;
            t.Entry(e)->placeholder = 1;
        }
        t.ReleaseChannelID(c.release);
        for (uint32_t e = 0; e <= 10; ++e) {
            const bool freed = std::find(c.freed.begin(), c.freed.end(), e) != c.freed.end();
            EXPECT_EQ(t.Entry(e)->inUse, freed ? 0u : 1u) << "entry " << e;
            EXPECT_EQ(t.Entry(e)->placeholder, freed ? 0u : 1u) << "entry " << e;
            EXPECT_EQ(t.Entry(e)->key, e == 0 ? 0u : (e << 24) | kCan) << "entry " << e;
        }
    }
}

TEST(ChannelTableTest, EntryOutsideTheElevenIsNull) {
    CChannelTable t;
    EXPECT_NE(t.Entry(0), nullptr);
    EXPECT_NE(t.Entry(10), nullptr);
    EXPECT_EQ(t.Entry(11), nullptr);
    EXPECT_EQ(t.Entry(0xFFFFFFFFu), nullptr);
    const CChannelTable& ct = t;
    EXPECT_EQ(ct.Entry(11), nullptr);
    EXPECT_EQ(ct.Entry(3), t.Entry(3));
}

} // namespace
