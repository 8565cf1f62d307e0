// passthru_host [NAME] [--hold SECONDS]: opens the device registered as NAME (default
// "TAV J2534"), prints the three versions and closes; with --hold it then keeps the library
// loaded that long, as a running application does. Exit status 0 done, 1 a call failed, 2 not
// registered or not loadable.
#include "tests/install/passthru_host.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(_WIN32)
#define HOST_CALL __stdcall
#else
#define HOST_CALL
#endif

// Declared here as an application declares them: 32-bit integers, native pointers.
using OpenFn = int32_t(HOST_CALL*)(void*, uint32_t*);
using CloseFn = int32_t(HOST_CALL*)(uint32_t);
using ReadVersionFn = int32_t(HOST_CALL*)(uint32_t, char*, char*, char*);

int main(int argc, char** argv) {
    std::string wanted = "TAV J2534";
    int hold_seconds = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc) {
            hold_seconds = std::atoi(argv[++i]);
        } else {
            wanted = argv[i];
        }
    }
    const std::vector<HostDevice> devices = RegisteredDevices();
    const HostDevice* device = nullptr;
    for (const HostDevice& d : devices) {
        std::printf("registered: %s: %s\n", d.name.c_str(), d.library.c_str());
        if (d.name == wanted) {
            device = &d;
        }
    }
    if (device == nullptr) {
        std::fprintf(stderr, "passthru_host: \"%s\" is not registered\n", wanted.c_str());
        return 2;
    }
    std::string error;
    auto open = reinterpret_cast<OpenFn>(LoadFunction(device->library, "PassThruOpen", &error));
    auto close = reinterpret_cast<CloseFn>(LoadFunction(device->library, "PassThruClose", &error));
    auto version = reinterpret_cast<ReadVersionFn>(
        LoadFunction(device->library, "PassThruReadVersion", &error));
    if (open == nullptr || close == nullptr || version == nullptr) {
        std::fprintf(stderr, "passthru_host: %s\n", error.c_str());
        return 2;
    }
    uint32_t id = 0;
    const int32_t opened = open(nullptr, &id);
    if (opened != 0) {
        std::fprintf(stderr, "passthru_host: PassThruOpen gave %d\n", opened);
        return 1;
    }
    char firmware[80] = {}, dll[80] = {}, api[80] = {};
    const int32_t read = version(id, firmware, dll, api);
    std::printf("firmware: %s\ndll: %s\napi: %s\n", firmware, dll, api);
    const int32_t closed = close(id);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(hold_seconds));
    return read == 0 && closed == 0 ? 0 : 1;
}
