#include "logs/logs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Format(const char* format, ...) {
    char line[kDebugLineSize];
    std::memset(line, 'G', sizeof line); // garbage: the buffer must be cleared first
    va_list args;
    va_start(args, format);
    FormatDebugLine(line, format, args);
    va_end(args);
    return std::string(line, std::find(line, line + sizeof line, '\0'));
}

TEST(DebugLineTest, FormatsAndEndsWithCrLf) {
    EXPECT_EQ(Format("GetNewChannelID %d OK", 3), "GetNewChannelID 3 OK\r\n");
    EXPECT_EQ(Format("%s%08X", "k=", 0x0500006Au), "k=0500006A\r\n");
    EXPECT_EQ(Format(nullptr), "\r\n");
}

// 4,096 bytes hold text, "\r\n" and the NUL: 4,093 text bytes fit, more are cut.
TEST(DebugLineTest, LongTextsAreCutAndStillEndWithCrLf) {
    const std::size_t fits = kDebugLineSize - 3;
    for (const std::size_t len : {fits, fits + 1, std::size_t{20000}}) {
        SCOPED_TRACE("text of " + std::to_string(len) + " bytes");
        const std::string text(len, 'd');
        const std::string line = Format("%s", text.c_str());
        ASSERT_EQ(line.size(), fits + 2);
        EXPECT_EQ(line.substr(0, fits), text.substr(0, fits));
        EXPECT_EQ(line.substr(fits), "\r\n");
    }
    // The sending path too (ASan sees any overrun).
    WriteDebugLine("%s", std::string(20000, 'w').c_str());
}

} // namespace
