#include "tests/unit/logs/test_root.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

std::string PrepareTestRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tav-logs-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    setenv("TAVJ2534_ROOT", pattern.c_str(), 1);
    return pattern;
}

void RemoveTestRoot(const std::string& root) {
    if (!root.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
}
