// One Linux J2534 registration file (~/.passthru/<name>.json): an object with NAME, VENDOR,
// FUNCTION_LIB and a boolean per protocol.
#pragma once

#include "tools/j2534_client/device_registry.h"

#include <string>

namespace j2534client {

// False with a reason in *error when the text is not such an object (FUNCTION_LIB missing or
// not a string among them). libraryExists is left to the caller.
bool ParseDeviceJson(const std::string& text, RegisteredDevice* device, std::string* error);

} // namespace j2534client
