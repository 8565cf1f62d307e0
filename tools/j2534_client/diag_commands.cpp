#include "tools/j2534_client/diag_commands.h"

#include "sim/ecu/ecu_config.h"
#include "sim/ecu/uds_codes.h"
#include "tools/j2534_client/option_scan.h"
#include "tools/j2534_client/terminal.h"
#include "tools/j2534_client/uds_client.h"
#include "tools/j2534_client/vehicle_session.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace j2534client {

const char kDiagCommandsUsage[] =
    "  uds [--ecu ID] BYTE...\n"
    "                  send one UDS request to the ECU with request identifier ID (hex,\n"
    "                  default 7E0; 29-bit as 18DA10F1), print its answer, naming a negative\n"
    "                  response code and waiting through response pending\n"
    "  dtc [--clear]   read (or clear) the trouble codes of every ECU that answers, on 11-bit\n"
    "                  (functional 7DF) and 29-bit identifiers\n"
    "  flash --ecu ID [--constant HEX] FILE\n"
    "                  download FILE to the ECU: programming session, security access (the\n"
    "                  simulator's algorithm with the ECU's constant, by default that of\n"
    "                  the built-in vehicle), erase, download, transfer, exit, dependency\n"
    "                  check, reset; then read DID F195 and compare it with the CRC-32 of\n"
    "                  FILE\n";

namespace {

constexpr uint32_t kFunctionalId = 0x7DF;
constexpr uint32_t kFunctional29 = 0x18DB33F1;
constexpr uint32_t kBaudRate = 500000;
constexpr size_t kMaxImage = 16u << 20;
constexpr size_t kMaxRequest = 4095;

// The security constants of the built-in vehicle (sim/vehicle/vehicle_default.json).
std::optional<uint32_t> BuiltInConstant(uint32_t requestId) {
    switch (requestId) {
    case 0x7E0:
        return 0x1F2E3D4Cu;
    case 0x7E1:
        return 0x5A6B7C8Du;
    case 0x18DA10F1:
        return 0x0BADCAFEu;
    default:
        return std::nullopt;
    }
}

std::optional<uint32_t> ParseHexNumber(const std::string& text) {
    if (text.empty() || text.size() > 8 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

struct DiagArgs {
    std::optional<uint32_t> ecu;
    std::optional<uint32_t> constant;
    bool clear = false;
    std::vector<std::string> words;
};

// Reads the options named in `allowed` ("--ecu --constant --clear "); false with the reason.
bool ParseDiagArgs(const std::vector<std::string>& args, const std::string& allowed,
                   const char* command, DiagArgs* out, std::FILE* err) {
    return ScanOptions(
        args, allowed, "--clear ", command, &out->words, err,
        [&](const std::string& a, const std::string& v) {
            if (a == "--clear") {
                out->clear = true;
                return true;
            }
            const std::optional<uint32_t> n = ParseHexNumber(v);
            if (!n || (a == "--ecu" && *n > 0x1FFFFFFF)) {
                std::fprintf(err, "j2534 %s: %s needs a hexadecimal %s, not \"%s\"\n", command,
                             a.c_str(), a == "--ecu" ? "CAN identifier" : "number", v.c_str());
                return false;
            }
            (a == "--ecu" ? out->ecu : out->constant) = n;
            return true;
        });
}

ChannelOptions ChannelFor(uint32_t id) {
    ChannelOptions o;
    o.protocol = ISO15765;
    o.baudRate = kBaudRate;
    o.flags = id > 0x7FF ? J2534_U32{CAN_29BIT_ID} : 0u;
    return o;
}

uint32_t IdOf(const PASSTHRU_MSG& m) {
    return (static_cast<uint32_t>(m.Data[0]) << 24) | (static_cast<uint32_t>(m.Data[1]) << 16) |
           (static_cast<uint32_t>(m.Data[2]) << 8) | m.Data[3];
}

// Every answer to one request within waitMs, by response identifier ("pending" passed over).
std::map<uint32_t, std::vector<uint8_t>> Collect(VehicleSession& s, uint32_t waitMs) {
    std::map<uint32_t, std::vector<uint8_t>> answers;
    s.ReadUntil(waitMs, [&](const PASSTHRU_MSG& m) {
        if (m.DataSize < 5 || m.DataSize > kPassThruDataSize) {
            return false;
        }
        std::vector<uint8_t> payload(m.Data + 4, m.Data + m.DataSize);
        if (payload.size() == 3 && payload[0] == 0x7F && payload[2] == 0x78) {
            return false;
        }
        answers[IdOf(m)] = std::move(payload);
        return false;
    });
    return answers;
}

void PrintDtcAnswer(std::FILE* out, uint32_t id, const std::vector<uint8_t>& a, bool clear) {
    std::fprintf(out, "%X: ", id);
    if (clear) {
        std::fprintf(out, "%s\n",
                     !a.empty() && a[0] == 0x54 ? "cleared" : DescribeAnswer(a).c_str());
        return;
    }
    if (a.size() < 3 || a[0] != 0x59) {
        std::fprintf(out, "%s\n", DescribeAnswer(a).c_str());
        return;
    }
    const size_t n = (a.size() - 3) / 4;
    std::fprintf(out, "%zu DTC%s\n", n, n == 1 ? "" : "s");
    for (size_t i = 3; i + 3 < a.size(); i += 4) {
        std::fprintf(out, "  %s-%02X status %02X\n", DtcName(a[i], a[i + 1]).c_str(), a[i + 2],
                     a[i + 3]);
    }
}

void ProgressBar(size_t done, size_t total) {
    const int width = 40;
    const int filled = total == 0 ? width : static_cast<int>(done * width / total);
    std::fprintf(stderr, "\r[%.*s%.*s] %3zu%% %zu/%zu KiB", filled,
                 "########################################", width - filled,
                 "........................................", total == 0 ? 100 : done * 100 / total,
                 done / 1024, total / 1024);
    std::fflush(stderr);
}

} // namespace

int RunUds(const PassThruApi& api, const std::vector<std::string>& args, std::FILE* out,
           std::FILE* err) {
    DiagArgs a;
    if (!ParseDiagArgs(args, "--ecu ", "uds", &a, err)) {
        return 2;
    }
    std::string bad;
    const std::optional<std::vector<uint8_t>> request = ParseHexBytes(a.words, kMaxRequest, &bad);
    if (!request || request->empty()) {
        if (!bad.empty()) {
            std::fprintf(err, "j2534 uds: \"%s\" is not a hexadecimal byte\n", bad.c_str());
        } else {
            std::fprintf(err, "j2534 uds: needs 1 to %zu request bytes\n", kMaxRequest);
        }
        return 2;
    }
    const uint32_t ecu = a.ecu.value_or(0x7E0);
    VehicleSession s(api, out);
    s.ReportEveryStep();
    if (!s.Start(ChannelFor(ecu)) || !s.StartFlowControlFilter(ecu, ResponseIdFor(ecu))) {
        return 1;
    }
    std::fprintf(out, "request to %X: %s\n", ecu,
                 HexText(request->data(), request->size()).c_str());
    UdsClient uds(s, ecu);
    UdsAnswer answer;
    if (!uds.Exchange(*request, &answer)) {
        return 1;
    }
    for (int i = 0; i < answer.pending; ++i) {
        std::fprintf(out, "response pending\n");
    }
    if (!answer.received) {
        // Silence is the answer the suppress bit asked for (a refusal would have come).
        if (sim::suppresses_positive_answer(request->data(), request->size())) {
            std::fprintf(out, "no answer from %X (positive answer suppressed)\n",
                         ResponseIdFor(ecu));
            return 0;
        }
        std::fprintf(out, "no answer from %X\n", ResponseIdFor(ecu));
        return 1;
    }
    std::fprintf(out, "%s\n", DescribeAnswer(answer.payload).c_str());
    return answer.payload[0] == 0x7F ? 1 : 0;
}

int RunDtc(const PassThruApi& api, const std::vector<std::string>& args, std::FILE* out,
           std::FILE* err) {
    DiagArgs a;
    if (!ParseDiagArgs(args, "--clear ", "dtc", &a, err)) {
        return 2;
    }
    if (!a.words.empty()) {
        std::fprintf(err, "j2534 dtc: unexpected \"%s\"\n", a.words[0].c_str());
        return 2;
    }
    const std::vector<uint8_t> request = a.clear ? std::vector<uint8_t>{0x14, 0xFF, 0xFF, 0xFF}
                                                 : std::vector<uint8_t>{0x19, 0x02, 0xFF};
    size_t answered = 0;
    {
        // 11-bit: a functional request; the answers come from 7E8-7EF, each through the
        // flow-control filter of its ECU.
        VehicleSession s(api, out);
        if (!s.Start(ChannelFor(0x7E0))) {
            return 1;
        }
        for (uint32_t i = 0; i < 8; ++i) {
            if (!s.StartFlowControlFilter(0x7E0 + i, 0x7E8 + i)) {
                return 1;
            }
        }
        if (!s.StartFlowControlFilter(kFunctionalId, kFunctionalId) ||
            !s.Send(kFunctionalId, request)) {
            return 1;
        }
        for (const auto& [id, answer] : Collect(s, 1000)) {
            PrintDtcAnswer(out, id, answer, a.clear);
            ++answered;
        }
    }
    {
        // 29-bit: who answers a functional tester present (one frame each) is asked in turn.
        VehicleSession s(api, out);
        if (!s.Start(ChannelFor(kFunctional29))) {
            return 1;
        }
        J2534_U32 discovery = 0;
        if (!s.StartFlowControlFilter(kFunctional29, 0x18DAF100, 0xFFFFFF00u, &discovery) ||
            !s.Send(kFunctional29, {0x3E, 0x00})) {
            return 1;
        }
        const auto present = Collect(s, 300);
        if (!s.StopFilter(discovery)) {
            return 1;
        }
        for (const auto& [responseId, ignored] : present) {
            const uint32_t requestId = ResponseIdFor(responseId);
            if (!s.StartFlowControlFilter(requestId, responseId)) {
                return 1;
            }
            UdsClient uds(s, requestId);
            UdsAnswer answer;
            if (uds.Exchange(request, &answer) && answer.received) {
                PrintDtcAnswer(out, responseId, answer.payload, a.clear);
                ++answered;
            }
        }
    }
    if (answered == 0) {
        std::fprintf(out, "no ECU answered\n");
        return 1;
    }
    return 0;
}

int RunFlash(const PassThruApi& api, const std::vector<std::string>& args, std::FILE* out,
             std::FILE* err) {
    DiagArgs a;
    if (!ParseDiagArgs(args, "--ecu --constant ", "flash", &a, err)) {
        return 2;
    }
    if (!a.ecu || a.words.size() != 1) {
        std::fprintf(err, "j2534 flash: needs --ecu ID and one image FILE\n");
        return 2;
    }
    const uint32_t ecu = *a.ecu;
    const std::optional<uint32_t> constant = a.constant ? a.constant : BuiltInConstant(ecu);
    if (!constant) {
        std::fprintf(err, "j2534 flash: no built-in security constant for %X: give --constant\n",
                     ecu);
        return 2;
    }
    // The arguments are UTF-8: opened by that name, not through the ANSI code page.
    const std::string& file_name = a.words[0];
    std::ifstream file(std::filesystem::path(std::u8string(
                           reinterpret_cast<const char8_t*>(file_name.data()), file_name.size())),
                       std::ios::binary);
    if (!file) {
        std::fprintf(err, "j2534 flash: cannot read \"%s\"\n", a.words[0].c_str());
        return 2;
    }
    std::ostringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
    if (text.empty() || text.size() > kMaxImage) {
        std::fprintf(err, "j2534 flash: the image must hold 1 byte to %zu MiB\n", kMaxImage >> 20);
        return 2;
    }
    const std::vector<uint8_t> image(text.begin(), text.end());

    VehicleSession s(api, out);
    s.ReportEveryStep(false);
    if (!s.Start(ChannelFor(ecu)) || !s.StartFlowControlFilter(ecu, ResponseIdFor(ecu))) {
        return 1;
    }
    UdsClient uds(s, ecu);
    UdsAnswer answer;
    // One step: its answer must be positive.
    auto step = [&](const char* name, const std::vector<uint8_t>& request) {
        if (!uds.Exchange(request, &answer)) {
            return false;
        }
        if (!answer.received) {
            std::fprintf(out, "%s: no answer\n", name);
            return false;
        }
        if (!answer.Positive(request[0])) {
            std::fprintf(out, "%s: %s\n", name, DescribeAnswer(answer.payload).c_str());
            return false;
        }
        std::fprintf(out, "%s: ok", name);
        if (answer.pending > 0) {
            std::fprintf(out, " (after %d response pending)", answer.pending);
        }
        std::fprintf(out, "\n");
        return true;
    };
    if (!step("extended session", {0x10, 0x03}) || !step("DTC setting off", {0x85, 0x02}) ||
        !step("communication control off", {0x28, 0x03, 0x01}) ||
        !step("programming session", {0x10, 0x02}) || !step("security seed", {0x27, 0x01})) {
        return 1;
    }
    if (answer.payload.size() != 6) {
        std::fprintf(out, "security seed: %s is no 4-byte seed\n",
                     HexText(answer.payload.data(), answer.payload.size()).c_str());
        return 1;
    }
    const uint32_t seed = (uint32_t{answer.payload[2]} << 24) |
                          (uint32_t{answer.payload[3]} << 16) | (uint32_t{answer.payload[4]} << 8) |
                          answer.payload[5];
    const uint32_t key = sim::security_key(seed, *constant);
    const auto size = static_cast<uint32_t>(image.size());
    if (!step("security key",
              {0x27, 0x02, static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16),
               static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)}) ||
        !step("erase", {0x31, 0x01, 0xFF, 0x00}) ||
        !step("request download", {0x34, 0x00, 0x44, 0, 0, 0, 0, static_cast<uint8_t>(size >> 24),
                                   static_cast<uint8_t>(size >> 16),
                                   static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)})) {
        return 1;
    }
    if (answer.payload.size() < 3 || (answer.payload[1] >> 4) == 0 ||
        (answer.payload[1] >> 4) > 4 || answer.payload.size() != 2u + (answer.payload[1] >> 4)) {
        std::fprintf(out, "request download: no block length in the answer\n");
        return 1;
    }
    size_t maxBlock = 0;
    for (size_t i = 2; i < answer.payload.size(); ++i) {
        maxBlock = (maxBlock << 8) | answer.payload[i];
    }
    if (maxBlock < 3) {
        std::fprintf(out, "request download: block length %zu is too short\n", maxBlock);
        return 1;
    }
    const size_t chunk = std::min(maxBlock, kMaxRequest) - 2;
    const bool bar = StderrIsTerminal();
    uint8_t counter = 1;
    for (size_t at = 0; at < image.size(); at += chunk, ++counter) {
        const size_t n = std::min(chunk, image.size() - at);
        std::vector<uint8_t> request(2 + n);
        request[0] = 0x36;
        request[1] = counter;
        std::copy(image.begin() + static_cast<std::ptrdiff_t>(at),
                  image.begin() + static_cast<std::ptrdiff_t>(at + n), request.begin() + 2);
        if (!uds.Exchange(request, &answer) || !answer.Positive(0x36)) {
            if (bar) {
                std::fprintf(stderr, "\n");
            }
            std::fprintf(out, "transfer at %zu: %s\n", at,
                         answer.received ? DescribeAnswer(answer.payload).c_str() : "no answer");
            return 1;
        }
        if (bar) {
            ProgressBar(at + n, image.size());
        }
    }
    if (bar) {
        std::fprintf(stderr, "\n");
    }
    std::fprintf(out, "transfer: ok (%zu bytes in %u blocks of up to %zu)\n", image.size(),
                 static_cast<unsigned>((image.size() + chunk - 1) / chunk), chunk);
    if (!step("transfer exit", {0x37}) || !step("check dependencies", {0x31, 0x01, 0xFF, 0x01}) ||
        !step("reset", {0x11, 0x01}) || !step("read software version", {0x22, 0xF1, 0x95})) {
        return 1;
    }
    // The simulated ECU keeps the DID's length: the CRC-32 in hexadecimal digits.
    const uint32_t crc = sim::crc32_ieee(image.data(), image.size());
    const std::string version(answer.payload.begin() + 3, answer.payload.end());
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", crc);
    const std::vector<uint8_t> expected = sim::flashed_version(crc, version.size());
    const bool printable =
        std::all_of(version.begin(), version.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    std::fprintf(out, "software version (F195): %s\n",
                 printable ? version.c_str()
                           : HexText(answer.payload.data() + 3, version.size()).c_str());
    const bool matches =
        !version.empty() && std::equal(version.begin(), version.end(), expected.begin());
    std::fprintf(out, "image CRC-32:            %s (%s)\n", digits,
                 matches ? "matches" : "DIFFERS");
    return matches ? 0 : 1;
}

} // namespace j2534client
