#include "tools/j2534_client/device_registry.h"

#include "tools/j2534_client/utf8_win32.h"

#include <windows.h>

#include <iterator>

namespace j2534client {

namespace {

constexpr const char* kPassThruKey = "SOFTWARE\\PassThruSupport.04.04";
constexpr const wchar_t* kPassThruKeyW = L"SOFTWARE\\PassThruSupport.04.04";

// A REG_SZ value as UTF-8, empty when it is missing, of another type or longer than 1023
// characters.
std::string StringValue(HKEY key, const wchar_t* name) {
    wchar_t text[1024];
    DWORD type = 0;
    DWORD size = sizeof text - sizeof(wchar_t);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return {};
    }
    size_t chars = size / sizeof(wchar_t);
    while (chars > 0 && text[chars - 1] == L'\0') {
        --chars;
    }
    return Utf8FromWide(text, chars);
}

} // namespace

std::vector<RegisteredDevice> ListRegisteredDevices(std::vector<std::string>* warnings) {
    std::vector<RegisteredDevice> devices;
    HKEY root = nullptr;
    // No KEY_WOW64_* flag: the view of our own width, as a host of that width sees it.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPassThruKeyW, 0, KEY_READ, &root) != ERROR_SUCCESS) {
        return devices;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t subkey[256];
        DWORD length = static_cast<DWORD>(std::size(subkey));
        const LONG status =
            RegEnumKeyExW(root, index, subkey, &length, nullptr, nullptr, nullptr, nullptr);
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
        const std::string subkey_name = Utf8FromWide(subkey, length);
        if (RegOpenKeyExW(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            if (warnings != nullptr) {
                warnings->push_back("cannot open key " + subkey_name);
            }
            continue;
        }
        RegisteredDevice device;
        device.name = StringValue(key, L"Name");
        device.vendor = StringValue(key, L"Vendor");
        device.library = StringValue(key, L"FunctionLibrary");
        device.protocols = StringValue(key, L"ProtocolsSupported");
        RegCloseKey(key);
        if (device.name.empty()) {
            device.name = subkey_name;
        }
        const DWORD attributes = device.library.empty()
                                     ? INVALID_FILE_ATTRIBUTES
                                     : GetFileAttributesW(WideFromUtf8(device.library).c_str());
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
