// The J2534 devices registered on this machine, read the way J2534 applications read them:
// on Windows the subkeys of HKLM\SOFTWARE\PassThruSupport.04.04 in the registry view of the
// running program's own width, on Linux the files ~/.passthru/*.json.
#pragma once

#include <string>
#include <vector>

namespace j2534client {

struct RegisteredDevice {
    std::string name;
    std::string vendor;
    std::string library;   // FunctionLibrary / FUNCTION_LIB as registered
    std::string protocols; // comma-separated, as the registration lists them
    bool libraryExists = false;
};

// Every registered device, in the order of their key or file names. A key or file that cannot
// be read is skipped with a line on `warnings` (when given); nothing registered is an empty list.
std::vector<RegisteredDevice> ListRegisteredDevices(std::vector<std::string>* warnings);

// Where ListRegisteredDevices looks, for messages.
std::string RegistryLocation();

} // namespace j2534client
