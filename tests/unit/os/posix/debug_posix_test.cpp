// Debug output on Linux: standard error gets the text unchanged only when TAVJ2534_DEBUG=1.
#include "os/debug.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(PosixDebug, StandardErrorOnlyWhenAskedFor) {
    struct Case {
        const char* setting;
        bool shown;
    };
    const Case cases[] = {{"1", true}, {nullptr, false}, {"0", false}, {"yes", false}};
    const std::string text = "          TAV2534DLL -> initialization start.\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "(unset)");
        if (c.setting != nullptr) {
            setenv("TAVJ2534_DEBUG", c.setting, 1);
        } else {
            unsetenv("TAVJ2534_DEBUG");
        }
        testing::internal::CaptureStderr();
        os::debug_output(text.c_str());
        os::debug_output("NAME   - > /X/SSM4.EXE"); // no line end of its own
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.shown ? text + "NAME   - > /X/SSM4.EXE" : "");
    }
    unsetenv("TAVJ2534_DEBUG");
}

} // namespace

namespace {

// Without a desktop the message box is a line on standard error, which the user does see.
TEST(PosixDebug, MessageBoxTextGoesToStandardError) {
    testing::internal::CaptureStderr();
    os::message_box("Windows sockets initialization failed", "TAVJPS32");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Windows sockets initialization failed"), std::string::npos) << err;
}

} // namespace
