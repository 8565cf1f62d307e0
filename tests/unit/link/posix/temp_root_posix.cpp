#include "../temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace linktest {

namespace {

std::string MakeRoot() {
    std::string dir = (std::filesystem::temp_directory_path() / "tavlink-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        std::abort();
    }
    ::setenv("TAVJ2534_ROOT", dir.c_str(), 1);
    return dir;
}

class RootEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(TempRoot(), ec);
    }
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

} // namespace

const std::string& TempRoot() {
    static const std::string root = MakeRoot();
    return root;
}

// Made at start-up, before any test constructs a link.
const bool g_rootMade = !TempRoot().empty();

} // namespace linktest
