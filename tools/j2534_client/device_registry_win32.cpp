#include "tools/j2534_client/device_registry.h"

#include <windows.h>

namespace j2534client {

namespace {

constexpr const char* kPassThruKey = "SOFTWARE\\PassThruSupport.04.04";

// A REG_SZ value, empty when it is missing or of another type.
std::string StringValue(HKEY key, const char* name) {
    char text[1024];
    DWORD type = 0;
    DWORD size = sizeof text - 1;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return {};
    }
    text[size < sizeof text ? size : sizeof text - 1] = '\0';
    return text;
}

} // namespace

std::vector<RegisteredDevice> ListRegisteredDevices(std::vector<std::string>* warnings) {
    std::vector<RegisteredDevice> devices;
    HKEY root = nullptr;
    // No KEY_WOW64_* flag: the view of our own width, as a host of that width sees it.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPassThruKey, 0, KEY_READ, &root) != ERROR_SUCCESS) {
        return devices;
    }
    for (DWORD index = 0;; ++index) {
        char subkey[256];
        DWORD length = sizeof subkey;
        const LONG status =
            RegEnumKeyExA(root, index, subkey, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS) {
            if (warnings != nullptr) {
                warnings->push_back("cannot enumerate " + RegistryLocation() + " (error " +
                                    std::to_string(status) + ")");
            }
            break;
        }
        HKEY key = nullptr;
        if (RegOpenKeyExA(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            if (warnings != nullptr) {
                warnings->push_back(std::string("cannot open key ") + subkey);
            }
            continue;
        }
        RegisteredDevice device;
        device.name = StringValue(key, "Name");
        device.vendor = StringValue(key, "Vendor");
        device.library = StringValue(key, "FunctionLibrary");
        device.protocols = StringValue(key, "ProtocolsSupported");
        RegCloseKey(key);
        if (device.name.empty()) {
            device.name = subkey;
        }
        const DWORD attributes = device.library.empty()
                                     ? INVALID_FILE_ATTRIBUTES
                                     : GetFileAttributesA(device.library.c_str());
        device.libraryExists =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        devices.push_back(std::move(device));
    }
    RegCloseKey(root);
    return devices;
}

std::string RegistryLocation() {
    return std::string("HKLM\\") + kPassThruKey +
           (sizeof(void*) == 8 ? " (64-bit view)" : " (32-bit view)");
}

} // namespace j2534client
