#include "tools/j2534_client/list_command.h"

#include "j2534/j2534_registration.h"

namespace j2534client {

int RunList(const std::vector<RegisteredDevice>& devices, const std::vector<std::string>& warnings,
            const std::string& location, std::FILE* out, std::FILE* err) {
    if (devices.empty()) {
        std::fprintf(out, "no J2534 device registered in %s\n", location.c_str());
    }
    for (const RegisteredDevice& d : devices) {
        std::fprintf(out, "%s\n  vendor:    %s\n  library:   %s%s\n  protocols: %s\n",
                     d.name.c_str(), d.vendor.c_str(), d.library.c_str(),
                     d.libraryExists ? "" : " (missing)", d.protocols.c_str());
    }
    for (const std::string& w : warnings) {
        std::fprintf(err, "j2534: %s\n", w.c_str());
    }
    return 0;
}

bool ChooseLibrary(const std::vector<RegisteredDevice>& devices, const std::string& deviceName,
                   const std::string& fallback, std::string* path, std::string* error) {
    if (!deviceName.empty()) {
        for (const RegisteredDevice& d : devices) {
            if (d.name != deviceName) {
                continue;
            }
            if (!d.libraryExists) {
                *error = "the library of \"" + deviceName + "\", " + d.library + ", is missing";
                return false;
            }
            *path = d.library;
            return true;
        }
        *error = "no J2534 device named \"" + deviceName + "\" is registered";
        return false;
    }
    const RegisteredDevice* only = nullptr;
    size_t usable = 0;
    for (const RegisteredDevice& d : devices) {
        if (d.libraryExists) {
            ++usable;
            if (only == nullptr || d.name == j2534reg::kDeviceName) {
                only = &d;
            }
        }
    }
    if (usable == 1 || (only != nullptr && only->name == j2534reg::kDeviceName)) {
        *path = only->library;
    } else {
        *path = fallback;
    }
    return true;
}

} // namespace j2534client
