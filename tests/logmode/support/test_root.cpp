#include "tests/logmode/support/test_root.h"

#include "os/paths.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace testnet {

namespace fs = std::filesystem;

ScopedTestRoot::ScopedTestRoot() {
    temp_ = MakeTestRootFolder();
    SetRootEnvironment(temp_);
    RemoveTree("C:\\DEDERIZAVOD");
    ClearUpdateTrust();
    fs::create_directories(Native("C:\\DEDERIZAVOD"));
}

ScopedTestRoot::~ScopedTestRoot() {
    std::error_code ignored;
    RemoveTree("C:\\DEDERIZAVOD");
    ClearUpdateTrust();
    if (!temp_.empty()) {
        fs::remove_all(temp_, ignored);
    }
}

std::string ScopedTestRoot::Native(const std::string& windows_path) {
    return os::native_path(windows_path);
}

void ScopedTestRoot::WriteFile(const std::string& windows_path, const std::string& content) {
    const fs::path path(Native(windows_path));
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string ScopedTestRoot::ReadFile(const std::string& windows_path) {
    std::ifstream in(fs::path(Native(windows_path)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ScopedTestRoot::Exists(const std::string& windows_path) {
    std::error_code ignored;
    return fs::exists(fs::path(Native(windows_path)), ignored);
}

void ScopedTestRoot::RemoveTree(const std::string& windows_path) {
    std::error_code ignored;
    fs::remove_all(fs::path(Native(windows_path)), ignored);
}

} // namespace testnet
