// The command line of the vcisim program: options into simulator settings and a script.
#pragma once

#include "sim/script.h"
#include "sim/simulator.h"

#include <string>
#include <vector>

namespace sim {

enum class CliAction { Run, Help, Error };

struct CliResult {
    CliAction action = CliAction::Run;
    std::string error; // for Error: what was wrong, one line
    bool verbose = false;
    uint32_t flood_per_second = 0;
    std::vector<std::string> capture_paths; // --capture: "-" is standard output
    std::string replay_path;                // --replay: "-" is standard input
    bool replay_loop = false;
    bool check = false; // --check: the vehicle file was read; do not serve
};

// Parses args (without the program name) into *options and *script.
CliResult parse_cli(const std::vector<std::string>& args, Options* options, Script* script);

// The --help text.
std::string usage_text();

} // namespace sim
