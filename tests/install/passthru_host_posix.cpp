#include "tests/install/passthru_host.h"

#include <dlfcn.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

std::vector<HostDevice> RegisteredDevices() {
    std::vector<HostDevice> devices;
    const char* home = std::getenv("HOME");
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::string(home != nullptr ? home : "") + "/.passthru", ec)) {
        if (entry.path().extension() != ".json") {
            continue;
        }
        std::ifstream in(entry.path());
        const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
        // As J2534 hosts do: a library whose name does not end in .so is no device.
        const std::string library = json.is_object() ? json.value("FUNCTION_LIB", "") : "";
        if (json.is_object() && json.value("NAME", "") != "" && library.size() > 3 &&
            library.compare(library.size() - 3, 3, ".so") == 0) {
            devices.push_back({json.value("NAME", ""), library});
        }
    }
    return devices;
}

void* LoadFunction(const std::string& path, const char* name, std::string* error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    if (handle == nullptr) {
        *error = dlerror();
        return nullptr;
    }
    void* function = dlsym(handle, name);
    if (function == nullptr) {
        *error = path + " lacks " + name;
    }
    return function;
}
