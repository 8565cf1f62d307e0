#include "tests/logmode/support/test_root.h"

#include "logmode/settings.h"
#include "os/ini.h"

#include <stdlib.h>

#include <filesystem>
#include <random>

namespace testnet {

std::string MakeTestRootFolder() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto folder = base / ("logmode-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(folder)) {
            return folder.string();
        }
    }
}

void SetRootEnvironment(const std::string& folder) {
    setenv("TAVJ2534_ROOT", folder.c_str(), 1);
}

const bool kUpdateTrustInIni = true;

void WriteUpdateTrust(const char* server, const std::string& signers) {
    if (server != nullptr) {
        os::ini_write_string(logmode::kSettingsFile, "UPDATE", "SERVER", server);
    }
    os::ini_write_string(logmode::kSettingsFile, "UPDATE", "SIGNERS", signers.c_str());
}

void ClearUpdateTrust() {}

} // namespace testnet
