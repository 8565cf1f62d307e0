#include "tools/j2534_client/device_json.h"
#include "tools/j2534_client/device_registry.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace j2534client {

namespace {

// A registration file is small; a bigger one is not one.
constexpr std::uintmax_t kMaxFileSize = 64 * 1024;

std::filesystem::path Folder() {
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "") / ".passthru";
}

} // namespace

std::vector<RegisteredDevice> ListRegisteredDevices(std::vector<std::string>* warnings) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Folder(), ec)) {
        if (entry.path().extension() == ".json") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<RegisteredDevice> devices;
    for (const std::filesystem::path& file : files) {
        std::string error;
        RegisteredDevice device;
        std::ifstream in(file, std::ios::binary);
        const std::uintmax_t size = std::filesystem::file_size(file, ec);
        if (!in || ec || size > kMaxFileSize) {
            error = ec ? ec.message() : !in ? "cannot open it" : "too big";
        } else {
            std::ostringstream text;
            text << in.rdbuf();
            ParseDeviceJson(text.str(), &device, &error);
        }
        if (!error.empty()) {
            if (warnings != nullptr) {
                warnings->push_back(file.string() + ": " + error);
            }
            continue;
        }
        if (device.name.empty()) {
            device.name = file.stem().string();
        }
        std::error_code missing;
        device.libraryExists = std::filesystem::is_regular_file(device.library, missing);
        devices.push_back(std::move(device));
    }
    return devices;
}

std::string RegistryLocation() {
    return (Folder() / "*.json").string();
}

} // namespace j2534client
