// "j2534 list" and the choice of library by registered device name ("--device NAME").
#pragma once

#include "tools/j2534_client/device_registry.h"

#include <cstdio>
#include <string>
#include <vector>

namespace j2534client {

// Prints each device with its vendor, library (marked missing when the file is not there) and
// protocols, then the warnings on `err`. Returns 0.
int RunList(const std::vector<RegisteredDevice>& devices, const std::vector<std::string>& warnings,
            const std::string& location, std::FILE* out, std::FILE* err);

// The library to load. With a name: the library of the device registered under it (an error
// when none is, or when its library is missing). Without: the only registered device whose
// library exists, or ours among several, else `fallback` (ours beside the program).
bool ChooseLibrary(const std::vector<RegisteredDevice>& devices, const std::string& deviceName,
                   const std::string& fallback, std::string* path, std::string* error);

} // namespace j2534client
