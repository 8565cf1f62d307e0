// j2534: a command-line client of any J2534 pass-thru library.
#include "tools/j2534_client/arguments.h"
#include "tools/j2534_client/diag_commands.h"
#include "tools/j2534_client/info_command.h"
#include "tools/j2534_client/library_loader.h"
#include "tools/j2534_client/list_command.h"
#include "tools/j2534_client/passthru_api.h"
#include "tools/j2534_client/vehicle_commands.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::atomic<bool> g_Interrupted{false};

extern "C" void OnInterrupt(int) {
    g_Interrupted = true;
}

using Args = std::vector<std::string>;

// The commands: each reads its own arguments after its name.
struct Command {
    const char* name;
    int (*run)(const j2534client::PassThruApi& api, const Args& args);
};

const Command kCommands[] = {
    {"info", [](const j2534client::PassThruApi& api,
                const Args&) { return j2534client::RunInfo(api, stdout); }},
    {"obd", [](const j2534client::PassThruApi& api,
               const Args& args) { return j2534client::RunObd(api, args, stdout, stderr); }},
    {"monitor",
     [](const j2534client::PassThruApi& api, const Args& args) {
         std::signal(SIGINT, OnInterrupt);
         return j2534client::RunMonitor(api, args, g_Interrupted, stdout, stderr);
     }},
    {"send", [](const j2534client::PassThruApi& api,
                const Args& args) { return j2534client::RunSend(api, args, stdout, stderr); }},
    {"uds", [](const j2534client::PassThruApi& api,
               const Args& args) { return j2534client::RunUds(api, args, stdout, stderr); }},
    {"dtc", [](const j2534client::PassThruApi& api,
               const Args& args) { return j2534client::RunDtc(api, args, stdout, stderr); }},
    {"flash", [](const j2534client::PassThruApi& api,
                 const Args& args) { return j2534client::RunFlash(api, args, stdout, stderr); }},
};

const Command* FindCommand(const std::string& name) {
    for (const Command& c : kCommands) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

void PrintUsage(std::FILE* out) {
    std::string names;
    for (const Command& c : kCommands) {
        names += (names.empty() ? "" : "|") + std::string(c.name);
    }
    std::fprintf(out,
                 "usage: j2534 [--library PATH | --device NAME] %s [ARGS]\n"
                 "       j2534 list\n"
                 "\n"
                 "Loads a J2534 pass-thru library and talks to its device.\n"
                 "\n"
                 "  --library PATH  the library to load (default: the only registered device's,\n"
                 "                  or ours among several, else %s)\n"
                 "  --device NAME   load the library of the device registered under NAME\n"
                 "  list            print every registered J2534 device of this program's width\n"
                 "                  (%s) with its vendor, library and protocols\n"
                 "  info            open the device, print the firmware, library and API\n"
                 "                  versions and the last-error text, connect and disconnect\n"
                 "                  an ISO 15765 channel at 500 kbit/s, close\n"
                 "%s%s"
                 "\n"
                 "Every step prints its J2534 status by name. Exit status: 0 when every step\n"
                 "succeeded, 1 when one failed, 2 for a usage error or a library that cannot\n"
                 "be loaded.\n",
                 names.c_str(), j2534client::DefaultLibraryPath().c_str(),
                 j2534client::RegistryLocation().c_str(), j2534client::kVehicleCommandsUsage,
                 j2534client::kDiagCommandsUsage);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> argv_text = j2534client::ProgramArguments(argc, argv);
    std::string libraryPath;
    std::string deviceName;
    bool listing = false;
    const Command* command = nullptr;
    Args commandArgs;
    const size_t argn = argv_text.size();
    for (size_t i = 0; i < argn; ++i) {
        const std::string& arg = argv_text[i];
        // Each command reads its own arguments; "info" has none, so global options may
        // follow it.
        if (command != nullptr && std::strcmp(command->name, "info") != 0) {
            commandArgs.push_back(arg);
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        if (arg == "--library") {
            if (i + 1 >= argn) {
                std::fprintf(stderr, "j2534: --library needs a path\n");
                return 2;
            }
            libraryPath = argv_text[++i];
        } else if (arg == "--device" && i + 1 < argn) {
            deviceName = argv_text[++i];
        } else if (command == nullptr && !listing && arg == "list") {
            listing = true;
        } else if (command == nullptr && !listing && arg.rfind("--", 0) != 0) {
            command = FindCommand(arg);
            if (command == nullptr) {
                std::fprintf(stderr, "j2534: unknown command \"%s\"\n", arg.c_str());
                PrintUsage(stderr);
                return 2;
            }
        } else {
            std::fprintf(stderr, "j2534: unknown argument \"%s\"\n", arg.c_str());
            PrintUsage(stderr);
            return 2;
        }
    }
    if (!libraryPath.empty() && !deviceName.empty()) {
        std::fprintf(stderr, "j2534: give --library or --device, not both\n");
        return 2;
    }
    if (listing) {
        std::vector<std::string> warnings;
        const auto devices = j2534client::ListRegisteredDevices(&warnings);
        return j2534client::RunList(devices, warnings, j2534client::RegistryLocation(), stdout,
                                    stderr);
    }
    if (command == nullptr) {
        std::fprintf(stderr, "j2534: no command given\n");
        PrintUsage(stderr);
        return 2;
    }

    std::string error;
    // The registered devices are read only when the library is to be chosen from them.
    if (libraryPath.empty()) {
        std::vector<std::string> ignored;
        if (!j2534client::ChooseLibrary(j2534client::ListRegisteredDevices(&ignored), deviceName,
                                        j2534client::DefaultLibraryPath(), &libraryPath, &error)) {
            std::fprintf(stderr, "j2534: %s\n", error.c_str());
            return 2;
        }
    }
    j2534client::PassThruApi api;
    auto library = j2534client::LoadPassThruLibrary(libraryPath, &api, &error);
    if (!library) {
        std::fprintf(stderr, "j2534: %s: %s\n", libraryPath.c_str(), error.c_str());
        return 2;
    }
    // "monitor --capture -" writes its capture to standard output: nothing else goes there.
    bool captureOnStdout = false;
    for (size_t i = 0; i + 1 < commandArgs.size(); ++i) {
        captureOnStdout =
            captureOnStdout || (commandArgs[i] == "--capture" && commandArgs[i + 1] == "-");
    }
    std::fprintf(captureOnStdout ? stderr : stdout, "library: %s\n", libraryPath.c_str());
    const int status = command->run(api, commandArgs);
    std::fflush(stdout);
    return status;
}
