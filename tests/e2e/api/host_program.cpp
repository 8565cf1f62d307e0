#include "tests/e2e/api/host_program.h"

namespace e2ehost {

int OpenResult(int argc, char** argv, std::string* scenario, std::ofstream* out) {
    if (argc != 4) {
        return 2;
    }
    *scenario = argv[3];
    out->open(argv[2], std::ios::binary | std::ios::trunc);
    return *out ? 0 : 3;
}

int LoadApi(const char* path, std::ofstream& out,
            std::unique_ptr<j2534client::LoadedLibrary>* library, j2534client::PassThruApi* api) {
    std::string error;
    *library = j2534client::LoadedLibrary::Open(path, &error);
    if (!*library) {
        out << "load failed: " << error << "\n";
        return 4;
    }
    if (!j2534client::BindPassThruApi(**library, api, &error)) {
        out << "missing: " << error << "\n";
        return 5;
    }
    return 0;
}

} // namespace e2ehost
