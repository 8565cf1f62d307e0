// vcisim: the VCI simulator as a program. Serves until Ctrl-C.
#include "sim/cli.h"
#include "sim/simulator.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

namespace {

std::atomic<bool> g_stop{false};

extern "C" void on_signal(int) {
    g_stop.store(true);
}

} // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        sim::Options options;
        sim::Script script_settings;
        sim::CliResult cli = sim::parse_cli(args, &options, &script_settings);
        if (cli.action == sim::CliAction::Help) {
            std::cout << sim::usage_text();
            return 0;
        }
        if (cli.action == sim::CliAction::Error) {
            std::cerr << "vcisim: " << cli.error << "\nTry vcisim --help.\n";
            return 2;
        }
        if (cli.verbose)
            options.log = &std::cout;
        // The script lives in the simulator: parse once more into it.
        sim::Simulator simulator(options);
        sim::parse_cli(args, &options, &simulator.script());
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        std::string error;
        if (!simulator.start(&error)) {
            std::cerr << "vcisim: " << error << "\n";
            return 1;
        }
        std::cout << "vcisim: serving at " << simulator.address();
        if (options.appear_after_ms > 0)
            std::cout << " after " << options.appear_after_ms << " ms";
        std::cout << " (Ctrl-C stops)" << std::endl;
        while (!g_stop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        simulator.stop();
        std::cout << "vcisim: sent " << simulator.records_sent() << " received-message records"
                  << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "vcisim: " << e.what() << "\n";
        return 1;
    }
}
