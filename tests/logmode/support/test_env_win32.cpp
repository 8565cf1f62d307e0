#include "tests/logmode/support/test_root.h"

namespace testnet {

// Under Wine the tests use the prefix's own C:\ drive.
std::string MakeTestRootFolder() {
    return {};
}

void SetRootEnvironment(const std::string&) {}

} // namespace testnet
