#include "pools/channel_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The filter pool (30) and the periodic-message pool (60) follow one rule.
template <typename Pool> class IdPoolTest : public ::testing::Test {};
using Pools = ::testing::Types<CFilterIdPool, CPeriodicIdPool>;
TYPED_TEST_SUITE(IdPoolTest, Pools);

template <typename Pool> constexpr int kSize = 0;
template <> constexpr int kSize<CFilterIdPool> = 30;
template <> constexpr int kSize<CPeriodicIdPool> = 60;

constexpr uint32_t kChannel1 = 1;
constexpr uint32_t kChannel2 = 2;

TYPED_TEST(IdPoolTest, LowestFreeFirstUntilFull) {
    TypeParam pool;
    constexpr int n = kSize<TypeParam>;
    for (int id = 0; id < n; ++id) {
        ASSERT_EQ(pool.GetNew(id % 2 == 0 ? kChannel1 : kChannel2), id) << "one pool for all";
    }
    EXPECT_EQ(pool.GetNew(kChannel1), -1) << "reservation " << n + 1 << " must fail";
    EXPECT_EQ(pool.GetNew(kChannel2), -1);

    pool.Release(kChannel2, 17);
    pool.Release(kChannel1, 4);
    EXPECT_FALSE(pool.IsReserved(4));
    EXPECT_EQ(pool.GetNew(kChannel2), 4);
    EXPECT_EQ(pool.GetNew(kChannel1), 17);
    EXPECT_EQ(pool.GetNew(kChannel1), -1);
}

TYPED_TEST(IdPoolTest, ReleaseOfAFreeUnknownOrOtherChannelsIdChangesNothing) {
    TypeParam pool;
    constexpr uint32_t n = kSize<TypeParam>;
    ASSERT_EQ(pool.GetNew(kChannel1), 0);
    ASSERT_EQ(pool.GetNew(kChannel2), 1);
    for (const uint32_t id : {n, n + 1, 0x7FFFFFFFu, 0xFFFFFFFFu, 3u}) {
        pool.Release(kChannel1, id);
        EXPECT_FALSE(pool.IsReserved(id));
    }
    // A stop named on the wrong channel must not free an ID still live on the other one.
    pool.Release(kChannel2, 0);
    pool.Release(kChannel1, 1);
    pool.Release(0, 0);
    EXPECT_TRUE(pool.IsReserved(0));
    EXPECT_TRUE(pool.IsReserved(1));
    EXPECT_EQ(pool.GetNew(kChannel1), 2);
}

TYPED_TEST(IdPoolTest, ReleaseChannelFreesOnlyThatChannelsIds) {
    TypeParam pool;
    std::vector<uint32_t> owners = {kChannel1, kChannel2, kChannel2, kChannel1, 3, kChannel2};
    for (size_t i = 0; i < owners.size(); ++i) {
        ASSERT_EQ(pool.GetNew(owners[i]), static_cast<int>(i));
    }
    pool.ReleaseChannel(kChannel2);
    for (size_t i = 0; i < owners.size(); ++i) {
        EXPECT_EQ(pool.IsReserved(static_cast<uint32_t>(i)), owners[i] != kChannel2) << i;
    }
    // The freed IDs are handed out again, lowest first, and a second clear finds nothing.
    EXPECT_EQ(pool.GetNew(kChannel1), 1);
    pool.ReleaseChannel(kChannel2);
    EXPECT_TRUE(pool.IsReserved(1));
    EXPECT_EQ(pool.GetNew(3), 2);
    // An ID freed earlier and taken again belongs to its new channel only.
    pool.ReleaseChannel(kChannel1);
    EXPECT_FALSE(pool.IsReserved(0));
    EXPECT_FALSE(pool.IsReserved(1));
    EXPECT_TRUE(pool.IsReserved(2));
    EXPECT_TRUE(pool.IsReserved(4));
}

TYPED_TEST(IdPoolTest, ReleaseAllFreesEveryIdOfThisPoolOnly) {
    TypeParam pool;
    TypeParam other;
    constexpr int n = kSize<TypeParam>;
    for (int i = 0; i < n; ++i) {
        pool.GetNew(static_cast<uint32_t>(1 + i % 10));
    }
    ASSERT_EQ(other.GetNew(kChannel1), 0);
    pool.ReleaseAll();
    for (int id = 0; id < n; ++id) {
        EXPECT_FALSE(pool.IsReserved(static_cast<uint32_t>(id)));
    }
    for (int id = 0; id < n; ++id) {
        ASSERT_EQ(pool.GetNew(kChannel1), id);
    }
    EXPECT_EQ(pool.GetNew(kChannel1), -1);
    EXPECT_TRUE(other.IsReserved(0)) << "another pool keeps its IDs";
}

} // namespace
