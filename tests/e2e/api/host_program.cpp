#include "tests/e2e/api/host_program.h"

namespace e2ehost {

int Start(int argc, char** argv, Host* host, std::initializer_list<const char*> withoutLibrary) {
    if (argc != 4) {
        return 2;
    }
    host->scenario = argv[3];
    host->out.open(argv[2], std::ios::binary | std::ios::trunc);
    if (!host->out) {
        return 3;
    }
    for (const char* scenario : withoutLibrary) {
        if (host->scenario == scenario) {
            return 0;
        }
    }
    std::string error;
    host->library = j2534client::LoadPassThruLibrary(argv[1], &host->api, &error);
    if (!host->library) {
        host->out << "load failed: " << error << "\n";
        return 4;
    }
    return 0;
}

} // namespace e2ehost
