#include "tests/install/passthru_host.h"

#include <windows.h>

std::vector<HostDevice> RegisteredDevices() {
    std::vector<HostDevice> devices;
    HKEY root = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\PassThruSupport.04.04", 0, KEY_READ, &root) !=
        ERROR_SUCCESS) {
        return devices;
    }
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = sizeof name;
        if (RegEnumKeyExA(root, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        char device[256] = {}, library[MAX_PATH] = {};
        DWORD deviceSize = sizeof device - 1, librarySize = sizeof library - 1;
        RegGetValueA(root, name, "Name", RRF_RT_REG_SZ, nullptr, device, &deviceSize);
        RegGetValueA(root, name, "FunctionLibrary", RRF_RT_REG_SZ, nullptr, library, &librarySize);
        devices.push_back({device, library});
    }
    RegCloseKey(root);
    return devices;
}

void* LoadFunction(const std::string& path, const char* name, std::string* error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    void* function = reinterpret_cast<void*>(GetProcAddress(module, name));
    if (function == nullptr) {
        *error = path + " lacks " + name;
    }
    return function;
}
