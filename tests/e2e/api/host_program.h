// The start every host program of the end-to-end tests shares. Its arguments are
// <library> <result-file> <scenario>; the exit codes tell the test what went wrong: 2 the
// arguments, 3 the result file, 4 the library's load, 5 a missing function.
#pragma once

#include "tools/j2534_client/library_loader.h"
#include "tools/j2534_client/passthru_api.h"

#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>

namespace e2ehost {

struct Host {
    std::string scenario;
    std::ofstream out; // the result file
    std::unique_ptr<j2534client::LoadedLibrary> library;
    j2534client::PassThruApi api;
};

// Checks the arguments, opens the result file and, unless the scenario is one of
// withoutLibrary, loads the library and binds its functions. 0, or the exit code (after the
// reason went to the result file where there is one).
int Start(int argc, char** argv, Host* host,
          std::initializer_list<const char*> withoutLibrary = {});

} // namespace e2ehost
