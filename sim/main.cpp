// vcisim: the VCI simulator as a program. Serves until Ctrl-C.
#include "sim/bus/capture.h"
#include "sim/bus/replay.h"
#include "sim/cli.h"
#include "sim/simulator.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <thread>

namespace {

std::atomic<bool> g_stop{false};

extern "C" void on_signal(int) {
    g_stop.store(true);
}

// The recording to replay, its bad lines reported; null when it cannot be read.
std::shared_ptr<sim::Recording> read_replay(const std::string& path) {
    if (path == "-")
        return std::make_shared<sim::Recording>(
            sim::read_recording(std::cin, "standard input", &std::cerr));
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    return std::make_shared<sim::Recording>(sim::read_recording(in, path, &std::cerr));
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
        if (cli.check) {
            std::cout << "vcisim: the vehicle file is good" << std::endl;
            return 0;
        }
        // With the capture on standard output, everything we say goes to standard error.
        bool to_stdout = false;
        for (const std::string& path : cli.capture_paths)
            to_stdout = to_stdout || path == "-";
        std::ostream& say = to_stdout ? std::cerr : std::cout;
        if (cli.verbose)
            options.log = &say;
        for (const std::string& path : cli.capture_paths) {
            std::string why;
            std::shared_ptr<sim::Capture> capture = sim::Capture::open(path, &why);
            if (!capture) {
                std::cerr << "vcisim: " << why << "\n";
                return 1;
            }
            options.device.vehicle.captures.push_back(std::move(capture));
        }
        if (!cli.replay_path.empty()) {
            std::shared_ptr<sim::Recording> recording = read_replay(cli.replay_path);
            if (!recording) {
                std::cerr << "vcisim: cannot read " << cli.replay_path << "\n";
                return 1;
            }
            recording->loop = cli.replay_loop;
            say << "vcisim: replaying " << recording->frames.size() << " frames"
                << (recording->loop ? ", looped" : "") << std::endl;
            options.device.vehicle.replay = recording;
        }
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
        say << "vcisim: serving at " << simulator.address();
        if (options.appear_after_ms > 0)
            say << " after " << options.appear_after_ms << " ms";
        say << " (Ctrl-C stops)" << std::endl;
        while (!g_stop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        simulator.stop();
        say << "vcisim: sent " << simulator.records_sent() << " received-message records"
            << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "vcisim: " << e.what() << "\n";
        return 1;
    }
}
