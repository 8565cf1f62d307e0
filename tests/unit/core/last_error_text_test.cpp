// The description of every last-error value.
#include "core/last_error_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(LastErrorText, EachCodeHasItsText) {
    struct Row {
        uint32_t code;
        const char* text;
    };
    const Row rows[] = {
        {0x1001, "Send Data To Vci Error"},
        {0x1002, "Read Data From Vci Error"},
        {0x1003, "Vci Operation Error"},
        {0x1004, "API Not support"},
        {0x10000000, "Not Passthru Connect Condition"},
        {0, "Error Not Define[0]"},
        {8, "Error Not Define[8]"},
        {0x10, "Error Not Define[16]"},
        {0x1005, "Error Not Define[4101]"},
        {0xFFFFFFFF, "Error Not Define[-1]"},
        {0x80000000, "Error Not Define[-2147483648]"},
    };
    for (const Row& row : rows) {
        char text[80];
        std::memset(text, 'x', sizeof text);
        FormatLastErrorText(row.code, text, 31);
        EXPECT_STREQ(text, row.text) << std::hex << row.code;
        // Nothing past the terminator of a text of at most 31 bytes is touched.
        EXPECT_EQ(text[31], 'x');
    }
}

TEST(LastErrorText, AShortBufferGetsACutTerminatedText) {
    char text[8];
    std::memset(text, 'x', sizeof text);
    FormatLastErrorText(0x1002, text, 5);
    EXPECT_STREQ(text, "Read");
    EXPECT_EQ(text[5], 'x');
}

} // namespace
