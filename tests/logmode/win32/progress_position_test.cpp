// The update dialog's progress position: downloaded * 100 / total in 64 bits, unchanged while
// total is 0.
#include "logmode/win32/update_dialog.h"

#include <gtest/gtest.h>

namespace logmode::win32 {
namespace {

TEST(ProgressPositionTest, PercentOfTheCountersIn64Bits) {
    struct Case {
        uint64_t downloaded;
        uint64_t total;
        int position;
    };
    const Case cases[] = {
        {0, 0, -1}, // no total yet: the bar keeps its position
        {1048576, 0, -1},
        {0, 3000000, 0},
        {1048576, 3000000, 34},
        {2999999, 3000000, 99},
        {3000000, 3000000, 100},
        // downloaded * 100 no longer fits 32 bits here
        {50000000, 100000000, 50},
        {4294967295u, 4294967295u, 100},
        {6000000000, 8000000000, 75},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressPosition(c.downloaded, c.total), c.position)
            << c.downloaded << " of " << c.total;
    }
}

} // namespace
} // namespace logmode::win32
