// The program's arguments as text: on Windows taken from the UTF-16 command line (argv holds
// them in the ANSI code page, which may not have the characters of a path); on Linux argv.
#pragma once

#include <string>
#include <vector>

namespace j2534client {

// Without the program's own name.
std::vector<std::string> ProgramArguments(int argc, char** argv);

} // namespace j2534client
