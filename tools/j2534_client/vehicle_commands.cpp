#include "tools/j2534_client/vehicle_commands.h"

#include "sim/bus/capture.h"
#include "tools/j2534_client/option_scan.h"
#include "tools/j2534_client/uds_client.h"
#include "tools/j2534_client/vehicle_session.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

namespace j2534client {

const char kVehicleCommandsUsage[] =
    "  obd [--baud N]  connect ISO 15765 (default 500000 bit/s), set the flow-control\n"
    "                  filter for the engine ECU (7E0/7E8), print its VIN and engine speed\n"
    "  monitor [--protocol ISO15765|CAN] [--baud N] [--count N] [--seconds N]\n"
    "          [--capture FILE]\n"
    "                  print every received message with its time stamp until Ctrl-C,\n"
    "                  N messages or N seconds; ISO 15765 receives through flow-control\n"
    "                  filters only: there the OBD ECUs' answers (7E8-7EF); --capture\n"
    "                  also writes the frames of a raw CAN channel (11 and 29 bits) to\n"
    "                  FILE as pcapng, or in candump's log format when FILE ends in .log\n"
    "                  (- is standard output, pcapng)\n"
    "  send [--protocol ISO15765|CAN] [--baud N] [--wait MS] ID BYTE...\n"
    "                  send the hex BYTEs to the hex CAN identifier ID, print what comes\n"
    "                  back within MS milliseconds (default 500); on ISO 15765 the answers\n"
    "                  of 7DF come from 7E8-7EF, of 7E0-7E7 (and other 11-bit IDs) from ID+8,\n"
    "                  of 18DAttss from 18DAsstt\n";

namespace {

constexpr uint32_t kObdFunctionalId = 0x7DF;
constexpr uint32_t kEcuRequestId = 0x7E0;
constexpr uint32_t kEcuResponseId = 0x7E8;
constexpr uint32_t kAnswerWaitMs = 2000;
constexpr size_t kVinLength = 17;
constexpr size_t kMaxSendBytes = 4124; // Data holds the 4-byte identifier too

struct Options {
    ChannelOptions channel;
    std::optional<uint32_t> count;
    std::optional<uint32_t> seconds;
    uint32_t waitMs = 500;
    bool protocolGiven = false;
    std::string capture;            // --capture FILE
    std::vector<std::string> words; // what is not an option
};

// Reads the options named in `allowed`; false with the reason on err.
bool ParseOptions(const std::vector<std::string>& args, const std::string& allowed,
                  const char* command, Options* out, std::FILE* err) {
    return ScanOptions(
        args, allowed, "", command, &out->words, err,
        [&](const std::string& a, const std::string& v) {
            if (a == "--protocol") {
                const std::optional<J2534_U32> p = ParseProtocolName(v);
                if (!p) {
                    std::fprintf(err, "j2534 %s: unknown protocol \"%s\" (ISO15765 or CAN)\n",
                                 command, v.c_str());
                    return false;
                }
                out->channel.protocol = *p;
                out->protocolGiven = true;
                return true;
            }
            if (a == "--capture") {
                out->capture = v;
                return true;
            }
            const std::optional<uint32_t> n = ParseNumber(v);
            if (!n || *n == 0) {
                std::fprintf(err, "j2534 %s: %s needs a positive number, not \"%s\"\n", command,
                             a.c_str(), v.c_str());
                return false;
            }
            if (a == "--baud") {
                out->channel.baudRate = *n;
            } else if (a == "--count") {
                out->count = n;
            } else if (a == "--seconds") {
                out->seconds = n;
            } else if (a == "--wait") {
                out->waitMs = *n;
            }
            return true;
        });
}

// Every OBD ECU answers from 7E8-7EF and takes flow control on 7E0-7E7.
bool StartObdFlowControlFilters(VehicleSession& s) {
    for (uint32_t i = 0; i < 8; ++i) {
        if (!s.StartFlowControlFilter(kEcuRequestId + i, kEcuResponseId + i)) {
            return false;
        }
    }
    return true;
}

// What a raw CAN channel receives, as a capture file. The device's microsecond time stamps
// (which wrap after 71 minutes) count on from the wall clock at the first message.
class FrameCapture {
public:
    static std::unique_ptr<FrameCapture> Open(const std::string& path, std::string* why) {
        std::unique_ptr<sim::Capture> file = sim::Capture::open(path, why);
        if (!file) {
            return nullptr;
        }
        return std::unique_ptr<FrameCapture>(new FrameCapture(std::move(file)));
    }

    void Write(const PASSTHRU_MSG& m) {
        if (m.DataSize < 4 || m.DataSize > 12 || (m.RxStatus & TX_MSG_TYPE) != 0) {
            return;
        }
        if (!started_) {
            started_ = true;
            baseNs_ = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
            lastUs_ = m.Timestamp;
        }
        baseNs_ += static_cast<uint64_t>(static_cast<uint32_t>(m.Timestamp - lastUs_)) * 1000u;
        lastUs_ = m.Timestamp;
        sim::CanFrame f;
        f.id = (static_cast<uint32_t>(m.Data[0]) << 24) | (static_cast<uint32_t>(m.Data[1]) << 16) |
               (static_cast<uint32_t>(m.Data[2]) << 8) | m.Data[3];
        f.extended = (m.RxStatus & CAN_29BIT_ID) != 0;
        f.dlc = static_cast<uint8_t>(m.DataSize - 4);
        for (uint8_t i = 0; i < f.dlc; ++i) {
            f.data[i] = m.Data[4 + i];
        }
        file_->write(f, baseNs_);
    }

private:
    explicit FrameCapture(std::unique_ptr<sim::Capture> file) : file_(std::move(file)) {}
    std::unique_ptr<sim::Capture> file_;
    bool started_ = false;
    uint64_t baseNs_ = 0;
    uint32_t lastUs_ = 0;
};

bool IsAnswer(const PASSTHRU_MSG& m, uint8_t sid, uint8_t pid, size_t minSize) {
    return m.DataSize >= minSize && m.DataSize <= kPassThruDataSize && m.Data[0] == 0 &&
           m.Data[1] == 0 && m.Data[2] == (kEcuResponseId >> 8) &&
           m.Data[3] == (kEcuResponseId & 0xFF) && m.Data[4] == sid && m.Data[5] == pid;
}

} // namespace

int RunObd(const PassThruApi& api, const std::vector<std::string>& args, std::FILE* out,
           std::FILE* err) {
    Options o;
    if (!ParseOptions(args, "--baud ", "obd", &o, err)) {
        return 2;
    }
    if (!o.words.empty()) {
        std::fprintf(err, "j2534 obd: unexpected \"%s\"\n", o.words[0].c_str());
        return 2;
    }
    VehicleSession s(api, out);
    s.ReportEveryStep();
    if (!s.Start(o.channel) || !s.StartFlowControlFilter(kEcuRequestId, kEcuResponseId)) {
        return 1;
    }
    int status = 0;
    // Mode 09 PID 02: the VIN, a multi-frame answer 49 02 <count> <17 characters>.
    std::string vin;
    if (!s.Send(kEcuRequestId, {0x09, 0x02}) ||
        !s.ReadUntil(kAnswerWaitMs, [&](const PASSTHRU_MSG& m) {
            if (!IsAnswer(m, 0x49, 0x02, 7 + kVinLength)) {
                return false;
            }
            vin.assign(reinterpret_cast<const char*>(m.Data + 7), kVinLength);
            return true;
        })) {
        std::fprintf(out, "VIN: no answer\n");
        status = 1;
    } else {
        for (char& c : vin) {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
                c = '?'; // the terminal gets text only
            }
        }
        std::fprintf(out, "VIN: %s\n", vin.c_str());
    }
    // Mode 01 PID 0C: engine speed in quarter revolutions per minute.
    unsigned quarters = 0;
    if (!s.Send(kEcuRequestId, {0x01, 0x0C}) ||
        !s.ReadUntil(kAnswerWaitMs, [&](const PASSTHRU_MSG& m) {
            if (!IsAnswer(m, 0x41, 0x0C, 8)) {
                return false;
            }
            quarters = (static_cast<unsigned>(m.Data[6]) << 8) | m.Data[7];
            return true;
        })) {
        std::fprintf(out, "engine speed: no answer\n");
        status = 1;
    } else {
        std::fprintf(out, "engine speed: %u.%02u rpm\n", quarters / 4, (quarters % 4) * 25);
    }
    s.Finish();
    return status;
}

int RunMonitor(const PassThruApi& api, const std::vector<std::string>& args,
               const std::atomic<bool>& stop, std::FILE* out, std::FILE* err) {
    Options o;
    if (!ParseOptions(args, "--protocol --baud --count --seconds --capture ", "monitor", &o, err)) {
        return 2;
    }
    if (!o.words.empty()) {
        std::fprintf(err, "j2534 monitor: unexpected \"%s\"\n", o.words[0].c_str());
        return 2;
    }
    std::unique_ptr<FrameCapture> capture;
    if (!o.capture.empty()) {
        // A capture holds frames: a raw CAN channel that takes both identifier lengths.
        if (o.protocolGiven && o.channel.protocol != CAN) {
            std::fprintf(err, "j2534 monitor: --capture needs --protocol CAN\n");
            return 2;
        }
        o.channel.protocol = CAN;
        o.channel.flags |= CAN_ID_BOTH;
        std::string why;
        capture = FrameCapture::Open(o.capture, &why);
        if (!capture) {
            std::fprintf(err, "j2534 monitor: %s\n", why.c_str());
            return 1;
        }
        if (o.capture == "-") {
            out = err; // standard output carries the capture
        }
    }
    VehicleSession s(api, out);
    if (!s.Start(o.channel)) {
        return 1;
    }
    // ISO 15765 takes flow-control filters only.
    if (!(o.channel.protocol == ISO15765 ? StartObdFlowControlFilters(s)
                                         : s.StartPassAllFilter())) {
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    uint32_t printed = 0;
    std::vector<PASSTHRU_MSG> msgs;
    while (!stop.load()) {
        if (o.seconds &&
            std::chrono::steady_clock::now() - start >= std::chrono::seconds(*o.seconds)) {
            break;
        }
        const J2534_STATUS status = s.ReadSome(&msgs, 16, 100);
        if (status != STATUS_NOERROR && status != ERR_BUFFER_EMPTY && status != ERR_TIMEOUT) {
            s.Report("PassThruReadMsgs", status);
            return 1;
        }
        for (const PASSTHRU_MSG& m : msgs) {
            std::fprintf(out, "%s\n", FormatMessage(m).c_str());
            if (capture) {
                capture->Write(m);
            }
            if (o.count && ++printed >= *o.count) {
                std::fflush(out);
                return 0;
            }
        }
        std::fflush(out);
    }
    return 0;
}

int RunSend(const PassThruApi& api, const std::vector<std::string>& args, std::FILE* out,
            std::FILE* err) {
    Options o;
    if (!ParseOptions(args, "--protocol --baud --wait ", "send", &o, err)) {
        return 2;
    }
    if (o.words.size() < 2) {
        std::fprintf(err, "j2534 send: needs a CAN identifier and at least one data byte\n");
        return 2;
    }
    char* end = nullptr;
    const unsigned long id = std::strtoul(o.words[0].c_str(), &end, 16);
    if (o.words[0].empty() || *end != '\0' || o.words[0].size() > 8) {
        std::fprintf(err, "j2534 send: \"%s\" is no hexadecimal CAN identifier\n",
                     o.words[0].c_str());
        return 2;
    }
    std::string bad;
    const std::optional<std::vector<uint8_t>> data = ParseHexBytes(
        std::vector<std::string>(o.words.begin() + 1, o.words.end()), kMaxSendBytes, &bad);
    if (!data) {
        if (!bad.empty()) {
            std::fprintf(err, "j2534 send: \"%s\" is not a hexadecimal byte\n", bad.c_str());
        } else {
            std::fprintf(err, "j2534 send: data must be at most %zu hexadecimal bytes\n",
                         kMaxSendBytes);
        }
        return 2;
    }
    const auto canId = static_cast<uint32_t>(id);
    if (canId > 0x7FF) {
        o.channel.flags |= CAN_29BIT_ID;
    }
    VehicleSession s(api, out);
    if (!s.Start(o.channel)) {
        return 1;
    }
    bool filtered = true;
    if (o.channel.protocol != ISO15765) {
        filtered = s.StartPassAllFilter();
    } else if (canId == kObdFunctionalId) {
        // The functional identifier needs a flow-control filter of its own to be written to.
        filtered = StartObdFlowControlFilters(s) && s.StartFlowControlFilter(canId, canId);
    } else {
        filtered = s.StartFlowControlFilter(canId, ResponseIdFor(canId));
    }
    if (!filtered || !s.Send(canId, *data)) {
        return 1;
    }
    std::fprintf(out, "sent\n");
    s.ReadUntil(o.waitMs, [&](const PASSTHRU_MSG& m) {
        std::fprintf(out, "%s\n", FormatMessage(m).c_str());
        return false;
    });
    return 0;
}

} // namespace j2534client
