// Flashing 1 MiB through the loaded library into the simulated engine ECU with bus timing at
// 500 kbit/s, beside the ceiling of that bus computed with the simulator's own frame-length
// model: the same image carried by nothing but consecutive frames of seven bytes each, every
// frame with its stuff bits, back to back. Printed: the transfer's payload rate, the ceiling
// (and the textbook figure without stuff bits, 111-bit frames), their ratio, and the whole
// sequence's time (sessions, security, erase, transfer, exit, check, reset, read-back).
#include "sim/bus/can_frame.h"
#include "sim/ecu/ecu_config.h"
#include "sim/simulator.h"
#include "tools/j2534_client/library_loader.h"
#include "tools/j2534_client/passthru_api.h"
#include "tools/j2534_client/uds_client.h"
#include "tools/j2534_client/vehicle_session.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBitRate = 500000;
constexpr uint32_t kEngine = 0x7E0;
constexpr size_t kImageSize = 1u << 20;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The bus time of the image in consecutive frames only (7 payload bytes each, sequence
// numbers running, the last one padded as the client pads), with stuff bits.
double CeilingSeconds(const Bytes& image, bool stuffing) {
    uint64_t bits = 0;
    uint8_t sn = 1;
    for (size_t at = 0; at < image.size(); at += 7) {
        sim::CanFrame f;
        f.id = kEngine;
        f.dlc = 8;
        f.data[0] = static_cast<uint8_t>(0x20 | sn);
        for (size_t i = 0; i < 7; ++i)
            f.data[1 + i] = at + i < image.size() ? image[at + i] : 0x00;
        sn = static_cast<uint8_t>((sn + 1) & 0x0F);
        bits += stuffing ? sim::can_frame_bits(f) : 111u;
    }
    return static_cast<double>(bits) / kBitRate;
}

bool Step(j2534client::UdsClient& uds, const char* name, const Bytes& request,
          j2534client::UdsAnswer* answer) {
    if (uds.Exchange(request, answer) && answer->Positive(request[0]))
        return true;
    std::fprintf(stderr, "flash_bench: %s: %s\n", name,
                 answer->received ? j2534client::DescribeAnswer(answer->payload).c_str()
                                  : "no answer");
    return false;
}

} // namespace

int main() {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tav-flash-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    ::setenv("TAVJ2534_ROOT", root.c_str(), 1);

    sim::Options options;
    options.name = "flashbench";
    options.root = root.string();
    options.device.vehicle.bus_timing = true;
    for (sim::EcuConfig& e : options.device.vehicle.config.ecus)
        e.timings.erase_ms = 100;
    sim::Simulator vci(options);
    std::string error;
    if (!vci.start(&error)) {
        std::fprintf(stderr, "flash_bench: %s\n", error.c_str());
        return 1;
    }
    j2534client::PassThruApi api;
    auto library = j2534client::LoadPassThruLibrary(TAV_LIBRARY_FILE, &api, &error);
    if (!library) {
        std::fprintf(stderr, "flash_bench: %s\n", error.c_str());
        return 1;
    }

    Bytes image(kImageSize);
    std::mt19937 rng(1);
    for (uint8_t& b : image)
        b = static_cast<uint8_t>(rng());

    j2534client::VehicleSession s(api, stderr);
    j2534client::ChannelOptions channel;
    channel.protocol = ISO15765;
    channel.baudRate = kBitRate;
    if (!s.Start(channel) || !s.StartFlowControlFilter(kEngine, kEngine + 8))
        return 1;
    j2534client::UdsClient uds(s, kEngine);
    j2534client::UdsAnswer a;
    const auto start = Clock::now();
    if (!Step(uds, "extended session", {0x10, 0x03}, &a) ||
        !Step(uds, "programming session", {0x10, 0x02}, &a) || !Step(uds, "seed", {0x27, 0x01}, &a))
        return 1;
    const uint32_t seed = (uint32_t{a.payload[2]} << 24) | (uint32_t{a.payload[3]} << 16) |
                          (uint32_t{a.payload[4]} << 8) | a.payload[5];
    const uint32_t key =
        sim::security_key(seed, options.device.vehicle.config.ecus[0].security_constant);
    const auto n = static_cast<uint32_t>(image.size());
    if (!Step(uds, "key",
              {0x27, 0x02, static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16),
               static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)},
              &a) ||
        !Step(uds, "erase", {0x31, 0x01, 0xFF, 0x00}, &a) ||
        !Step(uds, "request download",
              {0x34, 0x00, 0x44, 0, 0, 0, 0, static_cast<uint8_t>(n >> 24),
               static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
               static_cast<uint8_t>(n)},
              &a))
        return 1;
    const size_t block = ((size_t{a.payload[2]} << 8) | a.payload[3]) - 2;
    const auto transfer_start = Clock::now();
    uint8_t counter = 1;
    for (size_t at = 0; at < image.size(); at += block, ++counter) {
        const size_t len = std::min(block, image.size() - at);
        Bytes request(2 + len);
        request[0] = 0x36;
        request[1] = counter;
        std::copy(image.begin() + static_cast<std::ptrdiff_t>(at),
                  image.begin() + static_cast<std::ptrdiff_t>(at + len), request.begin() + 2);
        if (!Step(uds, "transfer", request, &a))
            return 1;
    }
    const auto transfer_end = Clock::now();
    if (!Step(uds, "exit", {0x37}, &a) || !Step(uds, "check", {0x31, 0x01, 0xFF, 0x01}, &a) ||
        !Step(uds, "reset", {0x11, 0x01}, &a) || !Step(uds, "version", {0x22, 0xF1, 0x95}, &a))
        return 1;
    const auto end = Clock::now();
    const uint32_t crc = sim::crc32_ieee(image.data(), image.size());
    const bool crc_ok = a.payload.size() > 3 && Bytes(a.payload.begin() + 3, a.payload.end()) ==
                                                    sim::flashed_version(crc, a.payload.size() - 3);
    s.Finish();
    vci.stop();
    std::filesystem::remove_all(root);

    const double transfer = Seconds(transfer_start, transfer_end);
    const double rate = static_cast<double>(image.size()) / transfer;
    const double ceiling = static_cast<double>(image.size()) / CeilingSeconds(image, true);
    const double textbook = static_cast<double>(image.size()) / CeilingSeconds(image, false);
    std::printf("flash of %zu bytes at %u bit/s with bus timing, blocks of %zu bytes\n",
                image.size(), kBitRate, block);
    std::printf("  transfer:        %8.3f s  %8.1f B/s payload\n", transfer, rate);
    std::printf("  ceiling:                     %8.1f B/s (consecutive frames only, stuff bits "
                "of these frames)\n",
                ceiling);
    std::printf("  without stuffing:            %8.1f B/s (111-bit frames)\n", textbook);
    std::printf("  achieved:        %7.1f %% of the ceiling (goal: at least 90 %%)\n",
                100.0 * rate / ceiling);
    std::printf("  whole sequence:  %8.3f s (erase 100 ms included)\n", Seconds(start, end));
    std::printf("  version DID:     %s the image's CRC-32 %08X\n",
                crc_ok ? "carries" : "DIFFERS FROM", crc);
    return crc_ok ? 0 : 1;
}
