// J2534 calls through the loaded library against vcisim in a process of its own, each beside
// two floors timed in the same run, in turn with it (run by hand):
//
//   api_bench [--samples N] [--cpu C] [--show-wire]
//       N timed calls of each kind (default 10000) after N/10 untimed ones; --cpu C runs
//       this program, vcisim and the floors' answerers on CPU C alone; --show-wire prints
//       the messages each floor carries. API_BENCH_LIBRARY names another library to time
//       instead of the build's (an older build's copy, for a before-and-after).
//
// The round trips: READ_VBATT, a 12-byte write on a raw CAN channel, a 12-byte and a
// 4,099-byte write on an ISO 15765 channel (through a flow-control filter to a sink ECU that
// refuses every request). Each is printed with p50, p99 and mean beside two floors that move
// the same command frames and the same answer bytes between this process and an answerer of
// their own (round_trip_floor.h): a blocking ping-pong, and one that waits as the library
// does. The bytes are the ones the simulator received for the same calls on the same setup
// in a recording run against an in-process simulator before the timed run, answered by a
// device of the simulator's own kind.
//
// Then a read that finds its message queued, beside memcpy of the record's bytes.
#include "j2534/j2534_api.h"
#include "link/frame_codec.h"
#include "sim/device/device.h"
#include "sim/simulator.h"
#include "sim/vehicle/vehicle_file.h"
#include "tests/bench/round_trip_floor.h"
#include "tests/bench/vcisim_process.h"
#include "tools/j2534_client/library_loader.h"
#include "tools/j2534_client/passthru_api.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using bench::Bytes;

constexpr J2534_U32 kSinkId = 0x123; // the bench's sink ECU
constexpr J2534_U32 kSinkResponseId = 0x12B;
constexpr J2534_U32 kRawCanId = 0x5A0; // nobody on the bus listens to it
constexpr uint16_t kFnWrite = 0x1005;
constexpr uint16_t kFnIoctl = 0x100D;

double Ns(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::nano>(b - a).count();
}

uint16_t CodeOf(const Bytes& m) {
    return m.size() >= 4 ? static_cast<uint16_t>(m[2] | (m[3] << 8)) : 0;
}

// Each frame of a message as it goes over the wire.
std::vector<Bytes> Frames(const Bytes& message) {
    std::vector<Bytes> frames;
    uint8_t seq = 0;
    uint8_t buf[tavlink::kFrameBufferSize];
    auto sink = [](void* ctx, const uint8_t* f, size_t n) {
        static_cast<std::vector<Bytes>*>(ctx)->emplace_back(f, f + n);
        return true;
    };
    tavlink::EncodeFrames(message.data(), message.size(), tavlink::kClassJ2534, &seq, buf,
                          sizeof buf, sink, &frames);
    return frames;
}

size_t TotalSize(const std::vector<Bytes>& frames) {
    size_t n = 0;
    for (const Bytes& f : frames) {
        n += f.size();
    }
    return n;
}

// The built-in vehicle with one more ECU, on kSinkId: an ISO 15765 message there is
// segmented and acknowledged as on a real bus; the ECU refuses every request.
std::string BenchVehicleJson() {
    std::string json = sim::default_vehicle_json();
    const std::string list = "\"ecus\": [";
    const size_t at = json.find(list);
    if (at == std::string::npos) {
        return {};
    }
    char sink[192];
    std::snprintf(sink, sizeof sink,
                  "\n    { \"name\": \"sink\", \"request_id\": \"0x%X\", \"response_id\": "
                  "\"0x%X\", \"security_constant\": \"0x0\" },",
                  static_cast<unsigned>(kSinkId), static_cast<unsigned>(kSinkResponseId));
    json.insert(at + list.size(), sink);
    return json;
}

PASSTHRU_MSG Msg(J2534_U32 protocol, J2534_U32 id, size_t dataSize, uint8_t salt) {
    PASSTHRU_MSG m{};
    m.ProtocolID = protocol;
    m.DataSize = static_cast<J2534_U32>(dataSize);
    m.Data[0] = static_cast<uint8_t>(id >> 24);
    m.Data[1] = static_cast<uint8_t>(id >> 16);
    m.Data[2] = static_cast<uint8_t>(id >> 8);
    m.Data[3] = static_cast<uint8_t>(id);
    for (size_t i = 4; i < dataSize; ++i) {
        m.Data[i] = static_cast<uint8_t>(i * 7 + salt);
    }
    return m;
}

// The device open with the bench's two channels: ISO 15765 with a flow-control filter to
// the sink (its refusals reach the receive queue: ISO 15765 takes no block filter), and raw
// CAN without a filter (nothing comes back).
struct Device {
    J2534_U32 id = 0;
    J2534_U32 iso = 0;
    J2534_U32 can = 0;
};

bool OpenDevice(const j2534client::PassThruApi& api, Device* d, std::string* error) {
    if (api.Open(nullptr, &d->id) != STATUS_NOERROR) {
        *error = "PassThruOpen failed";
        return false;
    }
    if (api.Connect(d->id, ISO15765, 0, 500000, &d->iso) != STATUS_NOERROR) {
        *error = "PassThruConnect ISO15765 failed";
        return false;
    }
    PASSTHRU_MSG mask = Msg(ISO15765, 0xFFFFFFFF, 4, 0);
    PASSTHRU_MSG pattern = Msg(ISO15765, kSinkResponseId, 4, 0);
    PASSTHRU_MSG flow = Msg(ISO15765, kSinkId, 4, 0);
    J2534_U32 filterId = 0;
    if (api.StartMsgFilter(d->iso, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filterId) !=
        STATUS_NOERROR) {
        *error = "PassThruStartMsgFilter FLOW_CONTROL failed";
        return false;
    }
    if (api.Connect(d->id, CAN, 0, 500000, &d->can) != STATUS_NOERROR) {
        *error = "PassThruConnect CAN failed";
        return false;
    }
    return true;
}

J2534_STATUS SetLoopback(const j2534client::PassThruApi& api, J2534_U32 channel, J2534_U32 on) {
    SCONFIG c{LOOPBACK, on};
    SCONFIG_LIST list{1, &c};
    return api.Ioctl(channel, SET_CONFIG, &list, nullptr);
}

// Takes what the channel has queued, the last of it still on its way.
void Drain(const j2534client::PassThruApi& api, J2534_U32 channel, uint32_t timeout) {
    std::vector<PASSTHRU_MSG> earlier(64);
    for (J2534_U32 n = 64; n > 0;) {
        n = 64;
        const J2534_STATUS st = api.ReadMsgs(channel, earlier.data(), &n, timeout);
        if (st != STATUS_NOERROR && st != ERR_BUFFER_OVERFLOW) {
            return;
        }
    }
}

// The sink's refusal of the last write, taken untimed, so that no record of it arrives while
// the next call waits.
bool TakeRefusal(const j2534client::PassThruApi& api, J2534_U32 channel) {
    for (int i = 0; i < 4; ++i) {
        PASSTHRU_MSG m{};
        J2534_U32 n = 1;
        if (api.ReadMsgs(channel, &m, &n, 1000) != STATUS_NOERROR || n != 1) {
            return false;
        }
        if (m.DataSize > 4 && m.Data[4] == 0x7F) {
            return true;
        }
    }
    return false;
}

// One kind of timed call.
struct Kind {
    const char* name;
    uint16_t code; // the command it sends
    bool refused;  // the sink refuses it: the refusal is taken after the call
    J2534_U32 Device::*channel;
    J2534_U32 protocol;
    J2534_U32 id;
    size_t bytes; // a write's data size; 0: READ_VBATT
};

const Kind kKinds[] = {
    {"READ_VBATT", kFnIoctl, false, &Device::iso, ISO15765, 0, 0},
    {"write 12 B, CAN", kFnWrite, false, &Device::can, CAN, kRawCanId, 12},
    {"write 12 B, ISO 15765", kFnWrite, true, &Device::iso, ISO15765, kSinkId, 12},
    {"write 4099 B, ISO 15765", kFnWrite, true, &Device::iso, ISO15765, kSinkId, 4099},
};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

J2534_STATUS Call(const j2534client::PassThruApi& api, const Device& d, const Kind& k,
                  const PASSTHRU_MSG& msg) {
    const J2534_U32 channel = d.*k.channel;
    if (k.bytes == 0) {
        J2534_U32 mv = 0;
        const J2534_STATUS st = api.Ioctl(channel, READ_VBATT, nullptr, &mv);
        return st == STATUS_NOERROR && mv == 0 ? ERR_FAILED : st;
    }
    PASSTHRU_MSG copy = msg;
    J2534_U32 count = 1;
    return api.WriteMsgs(channel, &copy, &count, 100);
}

// What follows a call, untimed: the sink's refusal taken; after a write, a READ_VBATT lets
// the simulator's side of it settle before the floors are timed.
bool AfterCall(const j2534client::PassThruApi& api, const Device& d, const Kind& k) {
    if (k.refused && !TakeRefusal(api, d.*k.channel)) {
        return false;
    }
    if (k.bytes != 0) {
        J2534_U32 mv = 0;
        return api.Ioctl(d.*k.channel, READ_VBATT, nullptr, &mv) == STATUS_NOERROR;
    }
    return true;
}

// The wire bytes of one call: its command's frames, and the messages up to its answer
// framed (what the library takes before the call returns; a refusal that comes after the
// answer is not part of it).
struct Wire {
    std::vector<Bytes> commandFrames;
    Bytes answerStream;
    std::vector<Bytes> answers; // as the device sent them, for --show-wire
};

// The recording run: the same setup and one call of each kind against an in-process
// simulator, whose received commands a device of its kind answers.
bool Record(const j2534client::PassThruApi& api, const std::filesystem::path& root,
            const sim::DeviceSettings& settings, Device* recorded, Wire (&wires)[kKindCount],
            std::string* error) {
    sim::Options o;
    o.name = "bench-record";
    o.root = root.string();
    o.device = settings;
    sim::Simulator vci(o);
    if (!vci.start(error)) {
        return false;
    }
    sim::Device shadow(settings);
    auto exchange = [&] {
        std::vector<Bytes> commands = vci.commands();
        vci.clear_commands();
        std::vector<std::pair<Bytes, std::vector<Bytes>>> out;
        for (Bytes& c : commands) {
            std::vector<Bytes> answers;
            sim::Device::Reply r = shadow.handle(c.data(), c.size(), 0);
            if (r.answer_due) {
                answers.push_back(std::move(r.answer));
            }
            for (Bytes& rec : shadow.run_bus(0)) {
                answers.push_back(std::move(rec));
            }
            out.emplace_back(std::move(c), std::move(answers));
        }
        return out;
    };
    if (!OpenDevice(api, recorded, error)) {
        return false;
    }
    exchange(); // the shadow device now holds the open device and its channels
    for (size_t i = 0; i < kKindCount; ++i) {
        const Kind& k = kKinds[i];
        const PASSTHRU_MSG msg = Msg(k.protocol, k.id, k.bytes, 1);
        if (Call(api, *recorded, k, msg) != STATUS_NOERROR) {
            *error = std::string(k.name) + ": the call failed";
            return false;
        }
        auto ex = exchange();
        if (ex.size() != 1 || CodeOf(ex[0].first) != k.code) {
            *error = std::string(k.name) + ": not one command of the expected code";
            return false;
        }
        Wire& w = wires[i];
        w.commandFrames = Frames(ex[0].first);
        w.answers = ex[0].second;
        bool answered = false;
        for (const Bytes& a : w.answers) {
            if (answered) {
                break;
            }
            for (const Bytes& f : Frames(a)) {
                w.answerStream.insert(w.answerStream.end(), f.begin(), f.end());
            }
            answered = CodeOf(a) == k.code;
        }
        if (!answered) {
            *error = std::string(k.name) + ": the device gave no answer";
            return false;
        }
        if (!AfterCall(api, *recorded, k)) {
            *error = std::string(k.name) + ": the refusal or the settling READ_VBATT failed";
            return false;
        }
        exchange();
    }
    api.Close(recorded->id);
    vci.stop();
    return true;
}

void ShowWire(const Kind& k, const Wire& w) {
    std::printf("%-24s command %zu B in %zu frame(s); the device sent:", k.name,
                TotalSize(w.commandFrames), w.commandFrames.size());
    for (const Bytes& a : w.answers) {
        std::printf(" %04x (%zu B)", CodeOf(a), a.size());
    }
    std::printf("; the floors carry %zu B back\n", w.answerStream.size());
}

struct Stats {
    double p50 = 0, p99 = 0, mean = 0;
};

Stats StatsOf(std::vector<double> v) {
    Stats s;
    if (v.empty()) {
        return s;
    }
    std::sort(v.begin(), v.end());
    auto at = [&](double p) {
        return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
    };
    s.p50 = at(0.50);
    s.p99 = at(0.99);
    double sum = 0;
    for (double x : v) {
        sum += x;
    }
    s.mean = sum / static_cast<double>(v.size());
    return s;
}

double Ratio(double a, double b) {
    return b > 0 ? a / b : 0;
}

struct Samples {
    std::vector<double> call, blocking, waiting;
    double looked = 0; // share of the waiting floor's answers taken before it slept
};

void PrintRoundTrips(const Samples (&samples)[kKindCount]) {
    std::printf("\n%-34s %9s %9s %9s   %-17s %-17s\n", "round trip (us)", "p50", "p99", "mean",
                "x blocking", "x waiting");
    std::printf("%-34s %9s %9s %9s   %-17s %-17s\n", "", "", "", "", "p50  p99  mean",
                "p50  p99  mean");
    for (size_t i = 0; i < kKindCount; ++i) {
        const Stats c = StatsOf(samples[i].call);
        const Stats b = StatsOf(samples[i].blocking);
        const Stats w = StatsOf(samples[i].waiting);
        std::printf("%-34s %9.2f %9.2f %9.2f   %4.2f %4.2f %4.2f   %4.2f %4.2f %4.2f\n",
                    kKinds[i].name, c.p50 / 1e3, c.p99 / 1e3, c.mean / 1e3, Ratio(c.p50, b.p50),
                    Ratio(c.p99, b.p99), Ratio(c.mean, b.mean), Ratio(c.p50, w.p50),
                    Ratio(c.p99, w.p99), Ratio(c.mean, w.mean));
        std::printf("  %-32s %9.2f %9.2f %9.2f\n", "floor: blocking ping-pong", b.p50 / 1e3,
                    b.p99 / 1e3, b.mean / 1e3);
        std::printf("  %-32s %9.2f %9.2f %9.2f   (%.0f %% of its answers taken before it slept)\n",
                    "floor: waiting as the library", w.p50 / 1e3, w.p99 / 1e3, w.mean / 1e3,
                    100.0 * samples[i].looked);
    }
    // What the larger ISO 15765 message adds, beside what it adds to the floors.
    const Stats small = StatsOf(samples[2].call), large = StatsOf(samples[3].call);
    const Stats smallB = StatsOf(samples[2].blocking), largeB = StatsOf(samples[3].blocking);
    const Stats smallW = StatsOf(samples[2].waiting), largeW = StatsOf(samples[3].waiting);
    std::printf("4099 B over 12 B, ISO 15765, p50: the call +%.2f us; the floors +%.2f us "
                "(blocking), +%.2f us (waiting)\n",
                (large.p50 - small.p50) / 1e3, (largeB.p50 - smallB.p50) / 1e3,
                (largeW.p50 - smallW.p50) / 1e3);
}

// The round trips, each call followed by its floors (their order alternating), so that all
// three see the same machine. A write of another protocol than the last write waits for the
// VCI's protocol switch (50 ms): the kinds run in blocks of one channel, each block after an
// untimed write on its channel.
bool TimeRoundTrips(const std::string& self, const j2534client::PassThruApi& api, const Device& d,
                    const Wire (&wires)[kKindCount], int samples, Samples (&out)[kKindCount]) {
    std::vector<std::unique_ptr<bench::BlockingFloor>> blocking;
    std::vector<std::unique_ptr<bench::WaitingFloor>> waiting;
    std::vector<PASSTHRU_MSG> msgs;
    for (size_t i = 0; i < kKindCount; ++i) {
        blocking.push_back(std::make_unique<bench::BlockingFloor>(self, wires[i].commandFrames,
                                                                  wires[i].answerStream));
        waiting.push_back(std::make_unique<bench::WaitingFloor>(self, wires[i].commandFrames,
                                                                wires[i].answerStream));
        if (!blocking.back()->ok() || !waiting.back()->ok()) {
            std::fprintf(stderr, "api_bench: a floor's answerer did not start\n");
            return false;
        }
        msgs.push_back(Msg(kKinds[i].protocol, kKinds[i].id, kKinds[i].bytes, 1));
        out[i].call.reserve(static_cast<size_t>(samples));
        out[i].blocking.reserve(static_cast<size_t>(samples));
        out[i].waiting.reserve(static_cast<size_t>(samples));
    }
    auto timeOne = [&](size_t i, int round) {
        const Kind& k = kKinds[i];
        const auto t0 = Clock::now();
        const J2534_STATUS st = Call(api, d, k, msgs[i]);
        const auto t1 = Clock::now();
        if (st != STATUS_NOERROR || !AfterCall(api, d, k)) {
            std::fprintf(stderr, "api_bench: %s failed (status %ld) or what follows it\n", k.name,
                         static_cast<long>(st));
            return false;
        }
        bench::FloorLink* first = blocking[i].get();
        bench::FloorLink* second = waiting[i].get();
        if (round % 2 != 0) {
            std::swap(first, second);
        }
        const auto t2 = Clock::now();
        const bool ok1 = first->RoundTrip();
        const auto t3 = Clock::now();
        const bool ok2 = second->RoundTrip();
        const auto t4 = Clock::now();
        if (!ok1 || !ok2) {
            std::fprintf(stderr, "api_bench: a floor's round trip failed\n");
            return false;
        }
        if (round >= 0) {
            out[i].call.push_back(Ns(t0, t1));
            const bool blockingFirst = first == blocking[i].get();
            out[i].blocking.push_back(blockingFirst ? Ns(t2, t3) : Ns(t3, t4));
            out[i].waiting.push_back(blockingFirst ? Ns(t3, t4) : Ns(t2, t3));
        }
        return true;
    };
    constexpr int kBlock = 200; // rounds of one channel's kinds
    const J2534_U32 Device::*channels[] = {&Device::iso, &Device::can};
    const int warm = std::max(samples / 10, 10);
    for (int start = -warm; start < samples; start += kBlock) {
        for (const auto channel : channels) {
            // The switch to this channel's protocol, untimed.
            for (size_t i = 0; i < kKindCount; ++i) {
                if (kKinds[i].channel == channel && kKinds[i].bytes != 0) {
                    if (!timeOne(i, -1)) {
                        return false;
                    }
                    break;
                }
            }
            for (int round = start; round < std::min(start + kBlock, samples); ++round) {
                for (size_t i = 0; i < kKindCount; ++i) {
                    if (kKinds[i].channel == channel && !timeOne(i, round)) {
                        return false;
                    }
                }
            }
            // The TxDone of every write is queued unread: keep the queue short.
            api.Ioctl(d.*channel, CLEAR_RX_BUFFER, nullptr, nullptr);
        }
    }
    for (size_t i = 0; i < kKindCount; ++i) {
        const uint64_t trips = waiting[i]->trips();
        out[i].looked = trips > 0 ? static_cast<double>(waiting[i]->takenWhileLooking()) /
                                        static_cast<double>(trips)
                                  : 0;
    }
    return true;
}

// A read that finds its message queued: loopback is on, one message is written (its TxDone
// and echo come before the write's answer) and its TxDone taken; only the read of the echo is
// timed, beside memcpy of as many bytes as the read copies.
bool TimeQueuedRead(const j2534client::PassThruApi& api, const Device& d, size_t dataSize,
                    int samples) {
    // The VCI applies an ioctl to the channel that the last command naming a channel named:
    // a write names the ISO 15765 channel first.
    PASSTHRU_MSG first = Msg(ISO15765, kSinkId, 12, 0);
    J2534_U32 one = 1;
    if (api.WriteMsgs(d.iso, &first, &one, 100) != STATUS_NOERROR ||
        SetLoopback(api, d.iso, 1) != STATUS_NOERROR) {
        std::fprintf(stderr, "api_bench: SET_CONFIG LOOPBACK failed\n");
        return false;
    }
    Drain(api, d.iso, 300);
    constexpr int kCopies = 8;                                          // memcpys per floor timing
    const size_t recordBytes = offsetof(PASSTHRU_MSG, Data) + dataSize; // what a read copies
    std::vector<double> read, floor, clock;
    PASSTHRU_MSG out{};
    PASSTHRU_MSG floorDst{};
    int uncounted = 0;
    uint8_t salt = 0;
    for (int i = 0; i < samples; ++i) {
        const PASSTHRU_MSG msg = Msg(ISO15765, kSinkId, dataSize, ++salt);
        PASSTHRU_MSG copy = msg;
        J2534_U32 count = 1;
        if (api.WriteMsgs(d.iso, &copy, &count, 100) != STATUS_NOERROR ||
            api.ReadMsgs(d.iso, &out, &count, 0) != STATUS_NOERROR ||
            (out.RxStatus & TX_INDICATION) == 0) {
            std::fprintf(stderr, "api_bench: the write or its TxDone's read failed\n");
            return false;
        }
        count = 1;
        const auto t0 = Clock::now();
        const J2534_STATUS st = api.ReadMsgs(d.iso, &out, &count, 0);
        const auto t1 = Clock::now();
        const auto t2 = Clock::now();
        auto echo = [&](const PASSTHRU_MSG& m) {
            return m.DataSize == dataSize && (m.RxStatus & TX_MSG_TYPE) != 0 &&
                   std::memcmp(m.Data, msg.Data, dataSize) == 0;
        };
        // The sink's refusal comes after the transfer; the device sends what the bus carried
        // from another thread than the echo, so now and then the refusal is first. Such a
        // read took the wrong message and is not counted.
        PASSTHRU_MSG other{};
        J2534_U32 otherCount = 1;
        const J2534_STATUS otherSt = api.ReadMsgs(d.iso, &other, &otherCount, 1000);
        const bool inOrder = echo(out) && other.Data[4] == 0x7F;
        if (st != STATUS_NOERROR || count != 1 || otherSt != STATUS_NOERROR || otherCount != 1 ||
            !(inOrder || (echo(other) && out.Data[4] == 0x7F))) {
            std::fprintf(stderr,
                         "api_bench: the reads did not return the echo and the refusal (status "
                         "%ld, %u: %u B, RxStatus %x, [4] %02x; status %ld, %u: %u B, RxStatus "
                         "%x, [4] %02x)\n",
                         static_cast<long>(st), count, out.DataSize, out.RxStatus, out.Data[4],
                         static_cast<long>(otherSt), otherCount, other.DataSize, other.RxStatus,
                         other.Data[4]);
            return false;
        }
        if (!inOrder) {
            ++uncounted;
            continue;
        }
        read.push_back(Ns(t0, t1));
        clock.push_back(Ns(t1, t2));
        std::memcpy(floorDst.Data, out.Data, dataSize); // the floor's source, warm
        const auto t3 = Clock::now();
        for (int c = 0; c < kCopies; ++c) {
            std::memcpy(&floorDst, &out, recordBytes);
            asm volatile("" : : "r"(&floorDst) : "memory"); // each copy happens
        }
        floor.push_back(Ns(t3, Clock::now()) / kCopies);
    }
    SetLoopback(api, d.iso, 0);
    Drain(api, d.iso, 300);
    const Stats r = StatsOf(read), f = StatsOf(floor), c = StatsOf(clock);
    std::printf("%-34s %9.3f %9.3f %9.3f   memcpy %zu B: %.3f / %.3f / %.3f, x %.1f / %.1f / "
                "%.1f; clock read %.3f; uncounted %d\n",
                ("queued read " + std::to_string(dataSize) + " B").c_str(), r.p50 / 1e3,
                r.p99 / 1e3, r.mean / 1e3, recordBytes, f.p50 / 1e3, f.p99 / 1e3, f.mean / 1e3,
                Ratio(r.p50, f.p50), Ratio(r.p99, f.p99), Ratio(r.mean, f.mean), c.p50 / 1e3,
                uncounted);
    return true;
}

std::string SelfPath() {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line;
}

struct Args {
    int samples = 10000;
    int cpu = -1;
    bool showWire = false;
};

bool ParseArgs(int argc, char** argv, Args* a) {
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--show-wire") {
            a->showWire = true;
        } else if (opt == "--samples" && i + 1 < argc) {
            a->samples = std::max(1, std::atoi(argv[++i]));
        } else if (opt == "--cpu" && i + 1 < argc) {
            a->cpu = std::atoi(argv[++i]);
        } else {
            return false;
        }
    }
    return true;
}

int Run(const Args& a) {
    if (a.cpu >= 0) {
        // Before any thread or child: all of them inherit it.
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(static_cast<size_t>(a.cpu), &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            std::fprintf(stderr, "api_bench: cannot run on CPU %d\n", a.cpu);
            return 1;
        }
    }
    const std::string self = SelfPath();
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tav-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    struct RemoveRoot {
        std::filesystem::path p;
        ~RemoveRoot() {
            std::error_code ignored;
            std::filesystem::remove_all(p, ignored);
        }
    } removeRoot{root};
    // Before the load: the library reads its root once, when it starts.
    ::setenv("TAVJ2534_ROOT", root.c_str(), 1);
    const std::string json = BenchVehicleJson();
    const std::filesystem::path vehicleFile = root / "bench-vehicle.json";
    std::ofstream(vehicleFile) << json;
    sim::DeviceSettings settings;
    std::string error;
    if (self.empty() || !sim::parse_vehicle_json(json, &settings.vehicle.config, &error)) {
        std::fprintf(stderr, "api_bench: no program path or vehicle: %s\n", error.c_str());
        return 1;
    }
    j2534client::PassThruApi api;
    const char* other = std::getenv("API_BENCH_LIBRARY");
    auto library = j2534client::LoadPassThruLibrary(
        other != nullptr && *other != '\0' ? other : TAV_LIBRARY_FILE, &api, &error);
    if (!library) {
        std::fprintf(stderr, "api_bench: %s\n", error.c_str());
        return 1;
    }
    Device recorded;
    Wire wires[kKindCount];
    if (!Record(api, root, settings, &recorded, wires, &error)) {
        std::fprintf(stderr, "api_bench: recording: %s\n", error.c_str());
        return 1;
    }
    bench::VcisimProcess vcisim;
    if (!vcisim.Start(TAV_VCISIM_FILE, {"--root", root.string(), "--name", "bench", "--vehicle",
                                        vehicleFile.string()})) {
        std::fprintf(stderr, "api_bench: vcisim did not start\n");
        return 1;
    }
    Device d;
    if (!OpenDevice(api, &d, &error)) {
        std::fprintf(stderr, "api_bench: %s\n", error.c_str());
        return 1;
    }
    // The recorded bytes name the channels: the timed run must have the same ones.
    if (d.id != recorded.id || d.iso != recorded.iso || d.can != recorded.can) {
        std::fprintf(stderr, "api_bench: the timed run's device or channels differ from the "
                             "recording's\n");
        return 1;
    }
    std::printf("api_bench: %d samples a kind, %s; load average %s\n", a.samples,
                a.cpu >= 0 ? ("all on CPU " + std::to_string(a.cpu)).c_str() : "unpinned",
                LoadAverage().c_str());
    if (a.showWire) {
        for (size_t i = 0; i < kKindCount; ++i) {
            ShowWire(kKinds[i], wires[i]);
        }
    }
    static Samples samples[kKindCount];
    if (!TimeRoundTrips(self, api, d, wires, a.samples, samples)) {
        return 1;
    }
    PrintRoundTrips(samples);
    std::printf("\n%-34s %9s %9s %9s\n", "read of a queued message (us)", "p50", "p99", "mean");
    const int reads = std::max(a.samples / 4, 100);
    if (!TimeQueuedRead(api, d, 12, reads) || !TimeQueuedRead(api, d, 4099, reads)) {
        return 1;
    }
    api.Close(d.id);
    library->Close();
    vcisim.Stop();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--answer") == 0) {
        return bench::RunAnswerer(3);
    }
    Args a;
    if (!ParseArgs(argc, argv, &a)) {
        std::fprintf(stderr, "usage: api_bench [--samples N] [--cpu C] [--show-wire]\n");
        return 2;
    }
    return Run(a);
}
