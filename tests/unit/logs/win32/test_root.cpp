#include "tests/unit/logs/test_root.h"

std::string PrepareTestRoot() {
    return {};
}

void RemoveTestRoot(const std::string&) {}
