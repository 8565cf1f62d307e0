// Scratch folders on Linux: a fresh root folder per test, the Windows folder C:\scratch in it.
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace ostest {

Scratch::Scratch() {
    std::error_code ec;
    std::string tmpl = (std::filesystem::temp_directory_path(ec) / "tavos-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        return;
    }
    remove_ = buf.data();
    setenv("TAVJ2534_ROOT", remove_.c_str(), 1);
    dir_ = "C:\\scratch";
    ok_ = std::filesystem::create_directories(remove_ + "/drive_c/scratch", ec);
}

Scratch::~Scratch() {
    if (!remove_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(remove_, ec);
    }
}

} // namespace ostest
