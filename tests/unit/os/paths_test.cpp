// The host executable's path, on both backends.
#include "os/file.h"
#include "os/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Paths, HostExecutableIsThisTestProgram) {
    const std::string exe = os::host_executable_path();
    ASSERT_FALSE(exe.empty());
    const size_t cut = exe.find_last_of("\\/");
    const std::string name = exe.substr(cut == std::string::npos ? 0 : cut + 1);
    EXPECT_TRUE(name == "os_test" || name == "os_test.exe") << exe;
    EXPECT_TRUE(os::file_exists(exe.c_str())) << exe;
}

} // namespace
