#include "pools/channel_table.h"

#include <gtest/gtest.h>

namespace {

// The filter pool (30) and the periodic-message pool (60) follow one rule.
template <typename Pool> class IdPoolTest : public ::testing::Test {};
using Pools = ::testing::Types<CFilterIdPool, CPeriodicIdPool>;
TYPED_TEST_SUITE(IdPoolTest, Pools);

template <typename Pool> constexpr int kSize = 0;
template <> constexpr int kSize<CFilterIdPool> = 30;
template <> constexpr int kSize<CPeriodicIdPool> = 60;

TYPED_TEST(IdPoolTest, LowestFreeFirstUntilFull) {
    TypeParam pool;
    constexpr int n = kSize<TypeParam>;
    for (int id = 0; id < n; ++id) {
        ASSERT_EQ(pool.GetNew(), id);
    }
    EXPECT_EQ(pool.GetNew(), -1) << "reservation " << n + 1 << " must fail";
    EXPECT_EQ(pool.GetNew(), -1);

    pool.Release(17);
    pool.Release(5);
    EXPECT_FALSE(pool.IsReserved(5));
    EXPECT_EQ(pool.GetNew(), 5);
    EXPECT_EQ(pool.GetNew(), 17);
    EXPECT_EQ(pool.GetNew(), -1);
}

TYPED_TEST(IdPoolTest, ReleaseOfAFreeOrUnknownIdChangesNothing) {
    TypeParam pool;
    constexpr uint32_t n = kSize<TypeParam>;
    ASSERT_EQ(pool.GetNew(), 0);
    ASSERT_EQ(pool.GetNew(), 1);
    for (const uint32_t id : {n, n + 1, 0x7FFFFFFFu, 0xFFFFFFFFu, 3u}) {
        pool.Release(id);
        EXPECT_FALSE(pool.IsReserved(id));
    }
    EXPECT_TRUE(pool.IsReserved(0));
    EXPECT_TRUE(pool.IsReserved(1));
    EXPECT_EQ(pool.GetNew(), 2);
}

TYPED_TEST(IdPoolTest, ReleaseAllFreesEveryIdOfThisPoolOnly) {
    TypeParam pool;
    TypeParam other;
    constexpr int n = kSize<TypeParam>;
    for (int i = 0; i < n; ++i) {
        pool.GetNew();
    }
    ASSERT_EQ(other.GetNew(), 0);
    pool.ReleaseAll();
    for (int id = 0; id < n; ++id) {
        EXPECT_FALSE(pool.IsReserved(static_cast<uint32_t>(id)));
    }
    for (int id = 0; id < n; ++id) {
        ASSERT_EQ(pool.GetNew(), id);
    }
    EXPECT_EQ(pool.GetNew(), -1);
    EXPECT_TRUE(other.IsReserved(0)) << "another pool keeps its IDs";
}

} // namespace
