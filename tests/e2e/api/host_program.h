// The start every host program of the end-to-end tests shares. Its arguments are
// <library> <result-file> <scenario>; the exit codes tell the test what went wrong: 2 the
// arguments, 3 the result file, 4 the library's load, 5 a missing function.
#pragma once

#include "tools/j2534_client/library_loader.h"
#include "tools/j2534_client/passthru_api.h"

#include <fstream>
#include <memory>
#include <string>

namespace e2ehost {

// Checks the arguments and opens the result file: 0, or the exit code.
int OpenResult(int argc, char** argv, std::string* scenario, std::ofstream* out);

// Loads the library and binds its functions: 0, or the exit code after the reason went to out.
int LoadApi(const char* path, std::ofstream& out,
            std::unique_ptr<j2534client::LoadedLibrary>* library, j2534client::PassThruApi* api);

} // namespace e2ehost
