// J2534 calls through the loaded library against an in-process simulated VCI, each beside
// its floor timed in the same run:
//   - a call that is a command/answer round trip: the same frames and the same answer bytes
//     over a Unix socket pair, this thread writing and one thread answering ("floor_ns",
//     ratio "x_floor"), and the same again with the answer read by a second thread that hands
//     it over, as the library's reader does ("handoff_ns", ratio "x_handoff");
//   - a read of a message already queued: memcpy of the record's bytes ("floor_ns").
// The command and answer bytes are not written down here: they are the ones the simulator
// received in this run, answered by a device of the simulator's own kind.
#include "j2534/j2534_api.h"
#include "link/frame_codec.h"
#include "sim/device/device.h"
#include "sim/simulator.h"
#include "tools/j2534_client/library_loader.h"
#include "tools/j2534_client/passthru_api.h"

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int kBatch = 8;           // calls per timing
constexpr J2534_U32 kCanId = 0x123; // the bench's sink ECU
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

PASSTHRU_MSG CanMsg(size_t dataSize, uint8_t salt) {
    PASSTHRU_MSG m{};
    m.ProtocolID = ISO15765;
    m.DataSize = static_cast<J2534_U32>(dataSize);
    m.Data[2] = static_cast<uint8_t>(kCanId >> 8);
    m.Data[3] = static_cast<uint8_t>(kCanId);
    for (size_t i = 4; i < dataSize; ++i) {
        m.Data[i] = static_cast<uint8_t>(i * 7 + salt);
    }
    return m;
}

constexpr J2534_U32 kSinkResponseId = 0x12B;

// The simulated vehicle with one more ECU, on kCanId: an ISO 15765 message there is
// segmented and acknowledged as on a real bus; the ECU refuses every request.
sim::DeviceSettings BenchDevice() {
    sim::DeviceSettings d;
    sim::EcuConfig sink;
    sink.name = "sink";
    sink.request_id = kCanId;
    sink.response_id = kSinkResponseId;
    d.vehicle.config.ecus.push_back(sink);
    return d;
}

PASSTHRU_MSG IdMsg(uint32_t id, std::initializer_list<uint8_t> payload) {
    PASSTHRU_MSG m{};
    m.ProtocolID = ISO15765;
    m.Data[0] = static_cast<uint8_t>(id >> 24);
    m.Data[1] = static_cast<uint8_t>(id >> 16);
    m.Data[2] = static_cast<uint8_t>(id >> 8);
    m.Data[3] = static_cast<uint8_t>(id);
    size_t n = 4;
    for (uint8_t b : payload) {
        m.Data[n++] = b;
    }
    m.DataSize = static_cast<J2534_U32>(n);
    return m;
}

// The library loaded with a root folder of its own, the device open and one ISO 15765
// channel connected. One for the whole run: every benchmark uses it in turn.
class Session {
public:
    static Session* Get(std::string* error) {
        static std::string failure;
        std::unique_ptr<Session>& session = Held();
        if (!session && failure.empty()) {
            auto s = std::unique_ptr<Session>(new Session);
            if (s->Start(&failure)) {
                session = std::move(s);
            }
        }
        *error = failure;
        return session.get();
    }
    // Closes the device and unloads the library while the process is still whole.
    static void End() { Held().reset(); }

    ~Session() {
        if (api.Close != nullptr) {
            api.Close(device);
        }
        if (library) {
            library->Close();
        }
        vci.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    J2534_STATUS SetLoopback(J2534_U32 on) {
        SCONFIG c{LOOPBACK, on};
        SCONFIG_LIST list{1, &c};
        return api.Ioctl(channel, SET_CONFIG, &list, nullptr);
    }

    // The commands the VCI received since the last call, and what a device of the
    // simulator's kind answers to each (answers and records, in sending order).
    struct Exchange {
        std::vector<Bytes> commands;
        std::vector<Bytes> answers;
    };
    Exchange TakeExchange() {
        Exchange ex;
        ex.commands = vci->commands();
        vci->clear_commands();
        for (const Bytes& c : ex.commands) {
            sim::Device::Reply r = shadow.handle(c.data(), c.size(), 0);
            if (r.answer_due) {
                ex.answers.push_back(std::move(r.answer));
            }
            for (Bytes& rec : shadow.run_bus(0)) {
                ex.answers.push_back(std::move(rec));
            }
        }
        return ex;
    }
    // Forgets the commands received so far, keeping the shadow device in step.
    void Forget() { TakeExchange(); }

    // Between timings: the list of received commands grows with every call, and so does the
    // channel's queue with the TxDone of every write; keep both short.
    void Tidy() {
        if (++tidyCalls_ >= 64) {
            tidyCalls_ = 0;
            api.Ioctl(channel, CLEAR_RX_BUFFER, nullptr, nullptr);
            Forget();
        }
    }

    std::filesystem::path root;
    std::unique_ptr<sim::Simulator> vci;
    std::unique_ptr<j2534client::LoadedLibrary> library;
    j2534client::PassThruApi api;
    sim::Device shadow{BenchDevice()};
    J2534_U32 device = 0;
    J2534_U32 channel = 0;

private:
    Session() = default;
    static std::unique_ptr<Session>& Held() {
        static std::unique_ptr<Session> session;
        return session;
    }
    int tidyCalls_ = 0;

    bool Start(std::string* error) {
        root = std::filesystem::temp_directory_path() / ("tav-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        // Before the load: the library reads its root once, when it starts.
        ::setenv("TAVJ2534_ROOT", root.c_str(), 1);
        sim::Options options;
        options.name = "bench";
        options.root = root.string();
        options.device = BenchDevice();
        vci = std::make_unique<sim::Simulator>(options);
        if (!vci->start(error)) {
            return false;
        }
        library = j2534client::LoadPassThruLibrary(TAV_LIBRARY_FILE, &api, error);
        if (!library) {
            return false;
        }
        if (api.Open(nullptr, &device) != STATUS_NOERROR) {
            *error = "PassThruOpen failed";
            return false;
        }
        if (api.Connect(device, ISO15765, 0, 500000, &channel) != STATUS_NOERROR) {
            *error = "PassThruConnect failed";
            return false;
        }
        // Writes to kCanId go through its flow-control filter to the sink ECU. Its refusals
        // reach the receive queue (ISO 15765 takes no block filter); the latency and read
        // benchmarks take them untimed.
        PASSTHRU_MSG mask = IdMsg(0xFFFFFFFF, {});
        PASSTHRU_MSG pattern = IdMsg(kSinkResponseId, {});
        PASSTHRU_MSG flow = IdMsg(kCanId, {});
        J2534_U32 filterId = 0;
        if (api.StartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filterId) !=
            STATUS_NOERROR) {
            *error = "PassThruStartMsgFilter FLOW_CONTROL failed";
            return false;
        }
        Forget(); // the shadow device now holds the open device and the channel
        return true;
    }
};

// The raw transport: a Unix socket pair carrying the same frames and the same answer bytes,
// with the same write and read sizes as the library and the simulator use.
class RawLink {
public:
    RawLink(std::vector<Bytes> commandFrames, Bytes answerStream, bool handoff)
        : frames_(std::move(commandFrames)), answer_(std::move(answerStream)),
          commandBytes_(TotalSize(frames_)), handoff_(handoff) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) {
            fds_[0] = fds_[1] = -1;
            return;
        }
        answerer_ = std::thread([this] { Answer(); });
        if (handoff_) {
            reader_ = std::thread([this] { ReadAnswers(); });
        }
    }
    ~RawLink() {
        if (fds_[0] >= 0) {
            ::shutdown(fds_[0], SHUT_RDWR);
            ::shutdown(fds_[1], SHUT_RDWR);
        }
        if (answerer_.joinable()) {
            answerer_.join();
        }
        if (reader_.joinable()) {
            reader_.join();
        }
        for (int fd : fds_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    bool ok() const { return fds_[0] >= 0; }

    // One command out, frame by frame, and its whole answer back.
    bool RoundTrip() {
        for (const Bytes& f : frames_) {
            if (!SendAll(fds_[0], f.data(), f.size())) {
                return false;
            }
        }
        if (!handoff_) {
            return ReadAnswerBytes();
        }
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return answersDone_ > answersTaken_ || failed_; });
        ++answersTaken_;
        return !failed_;
    }

private:
    static bool SendAll(int fd, const uint8_t* p, size_t n) {
        while (n > 0) {
            const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
            if (k <= 0) {
                return false;
            }
            p += k;
            n -= static_cast<size_t>(k);
        }
        return true;
    }

    // Bulk-in sized reads, as the library's reader does.
    bool ReadAnswerBytes() {
        uint8_t buf[1024];
        size_t got = 0;
        while (got < answer_.size()) {
            const ssize_t k = ::recv(fds_[0], buf, std::min(sizeof buf, answer_.size() - got), 0);
            if (k <= 0) {
                return false;
            }
            got += static_cast<size_t>(k);
        }
        return true;
    }

    void ReadAnswers() {
        for (;;) {
            const bool ok = ReadAnswerBytes();
            {
                std::lock_guard<std::mutex> lock(mu_);
                if (ok) {
                    ++answersDone_;
                } else {
                    failed_ = true;
                }
            }
            cv_.notify_one();
            if (!ok) {
                return;
            }
        }
    }

    // The other end: reads a whole command, then writes the answer in one write, as the
    // simulator does.
    void Answer() {
        std::vector<uint8_t> buf(4096);
        for (;;) {
            size_t got = 0;
            while (got < commandBytes_) {
                const ssize_t k = ::recv(fds_[1], buf.data(), buf.size(), 0);
                if (k <= 0) {
                    return;
                }
                got += static_cast<size_t>(k);
            }
            if (!SendAll(fds_[1], answer_.data(), answer_.size())) {
                return;
            }
        }
    }

    std::vector<Bytes> frames_;
    Bytes answer_;
    size_t commandBytes_;
    bool handoff_;
    int fds_[2] = {-1, -1};
    std::thread answerer_;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    uint64_t answersDone_ = 0;
    uint64_t answersTaken_ = 0;
    bool failed_ = false;
};

// The wire bytes of one exchange: the command's frames, and every answer framed.
struct Wire {
    std::vector<Bytes> commandFrames;
    Bytes answerStream;
};

bool WireOf(const Session::Exchange& ex, uint16_t code, Wire* wire, std::string* error) {
    if (ex.commands.empty() || ex.answers.empty()) {
        *error = "the call sent no command or got no answer";
        return false;
    }
    for (const Bytes& c : ex.commands) {
        if (CodeOf(c) != code) {
            *error = "unexpected command code " + std::to_string(CodeOf(c));
            return false;
        }
        for (Bytes& f : Frames(c)) {
            wire->commandFrames.push_back(std::move(f));
        }
    }
    for (const Bytes& a : ex.answers) {
        for (const Bytes& f : Frames(a)) {
            wire->answerStream.insert(wire->answerStream.end(), f.begin(), f.end());
        }
    }
    return true;
}

// Times `call` (kBatch calls) against both raw round trips of the same bytes.
template <typename Call>
void RoundTripBench(benchmark::State& state, Session& s, const Wire& wire, Call call) {
    RawLink direct(wire.commandFrames, wire.answerStream, false);
    RawLink handoff(wire.commandFrames, wire.answerStream, true);
    if (!direct.ok() || !handoff.ok()) {
        state.SkipWithError("socketpair failed");
        return;
    }
    double subject = 0, floor = 0, handed = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            const J2534_STATUS st = call();
            if (st != STATUS_NOERROR) {
                state.SkipWithError(("call returned " + std::to_string(st)).c_str());
                return;
            }
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            if (!direct.RoundTrip()) {
                state.SkipWithError("raw round trip failed");
                return;
            }
        }
        const auto t2 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            if (!handoff.RoundTrip()) {
                state.SkipWithError("raw round trip failed");
                return;
            }
        }
        const auto t3 = Clock::now();
        subject += Ns(t0, t1);
        floor += Ns(t1, t2);
        handed += Ns(t2, t3);
        s.Tidy();
    }
    const double runs = static_cast<double>(state.iterations()) * kBatch;
    state.counters["ns"] = subject / runs;
    state.counters["floor_ns"] = floor / runs;
    state.counters["x_floor"] = floor > 0 ? subject / floor : 0;
    state.counters["handoff_ns"] = handed / runs;
    state.counters["x_handoff"] = handed > 0 ? subject / handed : 0;
    state.counters["cmd_bytes"] = static_cast<double>(TotalSize(wire.commandFrames));
    state.counters["ans_bytes"] = static_cast<double>(wire.answerStream.size());
}

Session* SessionOrSkip(benchmark::State& state) {
    std::string error;
    Session* s = Session::Get(&error);
    if (s == nullptr) {
        state.SkipWithError(("no session: " + error).c_str());
    }
    return s;
}

// The session with LOOPBACK set as given; nullptr (the benchmark skipped) when that fails.
// Takes the sink's refusals that earlier writes left in the receive queue, the last of them
// still on their way, so that a benchmark starts on a quiet channel.
bool DrainRefusals(benchmark::State& state, Session& s) {
    std::vector<PASSTHRU_MSG> earlier(64);
    for (J2534_U32 n = 64; n > 0;) {
        n = 64;
        const J2534_STATUS st = s.api.ReadMsgs(s.channel, earlier.data(), &n, 300);
        if (st != STATUS_NOERROR && st != ERR_TIMEOUT && st != ERR_BUFFER_EMPTY &&
            st != ERR_BUFFER_OVERFLOW) {
            state.SkipWithError("the reads of earlier messages failed");
            return false;
        }
    }
    return true;
}

// The sink's refusal of the last write, taken untimed: no record of it arrives while the
// next call waits.
bool TakeRefusal(Session& s) {
    PASSTHRU_MSG refusal{};
    J2534_U32 n = 1;
    return s.api.ReadMsgs(s.channel, &refusal, &n, 1000) == STATUS_NOERROR && n == 1 &&
           refusal.Data[4] == 0x7F;
}

Session* SessionWithLoopback(benchmark::State& state, J2534_U32 loopback) {
    Session* s = SessionOrSkip(state);
    if (s != nullptr && s->SetLoopback(loopback) != STATUS_NOERROR) {
        state.SkipWithError("SET_CONFIG LOOPBACK failed");
        return nullptr;
    }
    return s;
}

void BM_WriteMsgs(benchmark::State& state) {
    Session* s = SessionWithLoopback(state, 0);
    if (s == nullptr) {
        return;
    }
    PASSTHRU_MSG msg = CanMsg(static_cast<size_t>(state.range(0)), 1);
    auto write = [&] {
        J2534_U32 count = 1;
        return s->api.WriteMsgs(s->channel, &msg, &count, 100);
    };
    s->Forget();
    if (write() != STATUS_NOERROR) {
        state.SkipWithError("PassThruWriteMsgs failed");
        return;
    }
    Wire wire;
    std::string error;
    if (!WireOf(s->TakeExchange(), kFnWrite, &wire, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    RoundTripBench(state, *s, wire, write);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBatch * state.range(0));
}
// 4099: the largest ISO 15765 message (4095 bytes after the identifier).
BENCHMARK(BM_WriteMsgs)->Arg(12)->Arg(4099)->UseRealTime();

// Latency of single WriteMsgs calls of 12 and of 4,099 data bytes (the longest ISO 15765
// message the simulator takes: 4 identifier bytes and 4,095 of payload), each followed by a
// raw socket ping-pong of the same bytes (the floor), so that both see the same machine:
// p50 and p99 of each beside the floor's, and what the larger message adds beside what it
// adds to the floor.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t at = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
    return v[at];
}

void BM_WriteMsgsLatency(benchmark::State& state) {
    Session* s = SessionWithLoopback(state, 0);
    if (s == nullptr) {
        return;
    }
    struct Size {
        size_t bytes;
        PASSTHRU_MSG msg;
        std::unique_ptr<RawLink> raw;
        std::vector<double> subject, floor;
    };
    Size sizes[2] = {{12, CanMsg(12, 1), nullptr, {}, {}},
                     {4099, CanMsg(4099, 2), nullptr, {}, {}}};
    for (Size& z : sizes) {
        auto write = [&] {
            J2534_U32 count = 1;
            return s->api.WriteMsgs(s->channel, &z.msg, &count, 100);
        };
        s->Forget();
        Wire wire;
        std::string error;
        if (write() != STATUS_NOERROR || !WireOf(s->TakeExchange(), kFnWrite, &wire, &error)) {
            state.SkipWithError(error.empty() ? "PassThruWriteMsgs failed" : error.c_str());
            return;
        }
        if (!DrainRefusals(state, *s)) {
            return;
        }
        z.raw = std::make_unique<RawLink>(wire.commandFrames, wire.answerStream, false);
        if (!z.raw->ok()) {
            state.SkipWithError("socketpair failed");
            return;
        }
    }
    for (auto _ : state) {
        for (Size& z : sizes) {
            for (int i = 0; i < kBatch; ++i) {
                J2534_U32 count = 1;
                const auto t0 = Clock::now();
                const J2534_STATUS st = s->api.WriteMsgs(s->channel, &z.msg, &count, 100);
                const auto t1 = Clock::now();
                // The VCI answers a write once its last frame is on the bus, so the time
                // includes the transfer (no bus timing here: the simulator's work for the
                // frames). The untimed READ_VBATT lets the ECU's side of it settle before the
                // floor is timed.
                J2534_U32 mv = 0;
                const J2534_STATUS settled = s->api.Ioctl(s->channel, READ_VBATT, nullptr, &mv);
                const auto t1b = Clock::now();
                const bool ok = z.raw->RoundTrip();
                const auto t2 = Clock::now();
                if (st != STATUS_NOERROR || settled != STATUS_NOERROR || !ok || !TakeRefusal(*s)) {
                    state.SkipWithError("a call or a raw round trip failed");
                    return;
                }
                z.subject.push_back(Ns(t0, t1));
                z.floor.push_back(Ns(t1b, t2));
            }
        }
        s->Tidy();
    }
    double p50[2], floor50[2];
    for (int i = 0; i < 2; ++i) {
        const std::string tag = std::to_string(sizes[i].bytes);
        p50[i] = Percentile(sizes[i].subject, 0.5);
        floor50[i] = Percentile(sizes[i].floor, 0.5);
        const double p99 = Percentile(sizes[i].subject, 0.99);
        const double floor99 = Percentile(sizes[i].floor, 0.99);
        state.counters["p50_" + tag] = p50[i];
        state.counters["floor_p50_" + tag] = floor50[i];
        state.counters["x_p50_" + tag] = floor50[i] > 0 ? p50[i] / floor50[i] : 0;
        state.counters["p99_" + tag] = p99;
        state.counters["floor_p99_" + tag] = floor99;
        state.counters["x_p99_" + tag] = floor99 > 0 ? p99 / floor99 : 0;
    }
    const double added = p50[1] - p50[0];
    const double floorAdded = floor50[1] - floor50[0];
    state.counters["add_ns"] = added;
    state.counters["floor_add_ns"] = floorAdded;
    state.counters["x_add"] = floorAdded > 0 ? added / floorAdded : 0;
}
BENCHMARK(BM_WriteMsgsLatency)->Iterations(2000)->UseRealTime();

void BM_IoctlReadVbatt(benchmark::State& state) {
    Session* s = SessionOrSkip(state);
    if (s == nullptr) {
        return;
    }
    J2534_U32 mv = 0;
    auto vbatt = [&] { return s->api.Ioctl(s->channel, READ_VBATT, nullptr, &mv); };
    s->Forget();
    if (vbatt() != STATUS_NOERROR || mv == 0) {
        state.SkipWithError("READ_VBATT failed");
        return;
    }
    Wire wire;
    std::string error;
    if (!WireOf(s->TakeExchange(), kFnIoctl, &wire, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    RoundTripBench(state, *s, wire, vbatt);
}
BENCHMARK(BM_IoctlReadVbatt)->UseRealTime();

// A read that finds its message queued: loopback is on, one message is written (its TxDone
// and echo come before the write's answer) and its TxDone taken; only the read of the echo is
// timed.
void BM_ReadMsgsQueued(benchmark::State& state) {
    Session* s = SessionWithLoopback(state, 1);
    if (s == nullptr) {
        return;
    }
    if (!DrainRefusals(state, *s)) {
        return;
    }
    const size_t dataSize = static_cast<size_t>(state.range(0));
    PASSTHRU_MSG out{};
    PASSTHRU_MSG floorDst{};
    const size_t recordBytes = offsetof(PASSTHRU_MSG, Data) + dataSize; // what a read copies
    double subject = 0, floor = 0, clockCost = 0, samples = 0;
    uint8_t salt = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            PASSTHRU_MSG msg = CanMsg(dataSize, ++salt);
            J2534_U32 count = 1;
            if (s->api.WriteMsgs(s->channel, &msg, &count, 100) != STATUS_NOERROR ||
                s->api.ReadMsgs(s->channel, &out, &count, 0) != STATUS_NOERROR ||
                (out.RxStatus & TX_INDICATION) == 0) {
                state.SkipWithError("the write or its TxDone's read failed");
                break;
            }
            count = 1;
            const auto t0 = Clock::now();
            const J2534_STATUS st = s->api.ReadMsgs(s->channel, &out, &count, 0);
            const auto t1 = Clock::now();
            const auto t2 = Clock::now();
            auto echo = [&](const PASSTHRU_MSG& m) {
                return m.DataSize == dataSize && (m.RxStatus & TX_MSG_TYPE) != 0 &&
                       std::memcmp(m.Data, msg.Data, dataSize) == 0;
            };
            // The sink's refusal of the message comes after its transfer; the device sends
            // what the bus carried from another thread than the echo, so now and then the
            // refusal is first. Such a read took the wrong message and is not counted.
            PASSTHRU_MSG other{};
            J2534_U32 otherCount = 1;
            const J2534_STATUS otherSt = s->api.ReadMsgs(s->channel, &other, &otherCount, 1000);
            const bool inOrder = echo(out) && other.Data[4] == 0x7F;
            if (st != STATUS_NOERROR || count != 1 || otherSt != STATUS_NOERROR ||
                otherCount != 1 || !(inOrder || (echo(other) && out.Data[4] == 0x7F))) {
                state.SkipWithError(("the reads did not return the echo and the refusal: status " +
                                     std::to_string(st) + ", count " + std::to_string(count))
                                        .c_str());
                break;
            }
            if (!inOrder) {
                out = other;
                continue;
            }
            ++samples;
            subject += Ns(t0, t1);
            clockCost += Ns(t1, t2);
            std::memcpy(floorDst.Data, out.Data, dataSize); // the floor's source, warm
        }
        if (state.error_occurred()) {
            break;
        }
        s->Tidy();
        const auto t3 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            std::memcpy(&floorDst, &out, recordBytes);
            benchmark::DoNotOptimize(&floorDst);
            benchmark::ClobberMemory();
        }
        const auto t4 = Clock::now();
        floor += Ns(t3, t4);
    }
    s->SetLoopback(0);
    const double runs = static_cast<double>(state.iterations()) * kBatch;
    state.counters["ns"] = samples > 0 ? subject / samples : 0;
    state.counters["clock_ns"] = samples > 0 ? clockCost / samples : 0; // included in ns
    state.counters["floor_ns"] = floor / runs;
    state.counters["x_floor"] = floor > 0 && samples > 0 ? (subject / samples) / (floor / runs) : 0;
    state.counters["uncounted"] = runs - samples;
}
BENCHMARK(BM_ReadMsgsQueued)->Arg(12)->Arg(4099)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    Session::End();
    benchmark::Shutdown();
    return 0;
}
