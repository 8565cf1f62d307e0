// A J2534 host as applications are written: it finds the registered devices the platform's
// way (registry view of its own width / ~/.passthru/*.json), loads the library of one by the
// registered path and calls it. Only the system's own interfaces, none of our code.
#pragma once

#include <string>
#include <vector>

struct HostDevice {
    std::string name;
    std::string library;
};

std::vector<HostDevice> RegisteredDevices();
// The named function of the library at `path`, loading it on first use; nullptr with a reason.
void* LoadFunction(const std::string& path, const char* name, std::string* error);
