// The library under a flood, against vcisim in a process of its own (run by hand):
//
//   flood_bench stream [--channels N] [--rate R] [--seconds S]
//       N CAN channels (default 3), each flooded with R messages a second (default 100000),
//       read round-robin with PassThruReadMsgs (NumMsgs 1000, Timeout 100) for S seconds
//       (default 60). Prints what each channel delivered beside the offered rate, whether
//       anything was lost (a status of ERR_BUFFER_OVERFLOW, or a gap in the messages'
//       cycle) and the client's CPU time; then the floor: the same flood from a vcisim of its
//       own read by a bare poll+recv loop for as long, and both CPU times per message.
//   flood_bench soak [--rate R] [--seconds S]
//       One channel flooded without reading for S seconds; prints RSS at the start, its
//       peak, and after the queue was drained, and how many messages were dropped.
//   flood_bench fullqueue [--rate R]
//       Fills one channel's queue (65,536 messages) and times its PassThruDisconnect.
//   flood_bench quiet [--rate R]
//       Two channels flooded until their queues are full (131,072 messages), then the flood
//       stops; times the PassThruReadMsgs that takes a third, quiet channel's one message,
//       beside the same read with nothing else queued.
//   flood_bench idle [--seconds S]
//       An open device with one connected channel and no traffic: context switches of the
//       library's threads over S seconds (default 20).
//   flood_bench simrss [--commands N]
//       vcisim's RSS before and after N commands (default 1,000,000).
//   flood_bench unasked [--commands N]
//       A VCI of its own (the simulator in a child process) sends N answers nobody asked for
//       (default 1,000,000), beside N records of an open channel that nobody reads (whose
//       queue is bounded): the library's RSS (start, peak) and CPU for each, and the next
//       READ_VBATT's result.
#include "j2534/j2534_api.h"
#include "link/frame_codec.h"
#include "sim/message/message.h"
#include "sim/simulator.h"
#include "tests/bench/bare_flood_reader.h"
#include "tests/bench/vcisim_process.h"
#include "tools/j2534_client/library_loader.h"
#include "tools/j2534_client/passthru_api.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr J2534_U32 kCycle = 16; // distinct messages written per channel: the flood cycles them

// The library and vcisim of this build, unless FLOOD_BENCH_LIBRARY or FLOOD_BENCH_VCISIM name
// copies (so that a long soak survives a rebuild).
std::string Program(const char* variable, const char* built) {
    const char* v = std::getenv(variable);
    return v != nullptr && *v != '\0' ? v : built;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A field of /proc/<pid>/status in kB (VmRSS, VmHWM), or of a task's status.
long StatusField(const std::string& path, const char* field) {
    std::ifstream in(path);
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
        }
    }
    return -1;
}

long RssKb(pid_t pid) {
    return StatusField("/proc/" + std::to_string(pid) + "/status", "VmRSS");
}

// vcisim in a process of its own, serving a root folder of this run with a flood rate.
class Vcisim : public bench::VcisimProcess {
public:
    bool Start(const std::filesystem::path& root, uint32_t flood) {
        return VcisimProcess::Start(
            Program("FLOOD_BENCH_VCISIM", TAV_VCISIM_FILE),
            {"--root", root.string(), "--name", "flood", "--flood", std::to_string(flood)});
    }
};

PASSTHRU_MSG CanMsg(uint32_t id, uint8_t index) {
    PASSTHRU_MSG m{};
    m.ProtocolID = CAN;
    m.DataSize = 12; // identifier and 8 bytes: a 48-byte record
    m.Data[2] = static_cast<uint8_t>(id >> 8);
    m.Data[3] = static_cast<uint8_t>(id);
    m.Data[4] = index;
    for (uint32_t i = 5; i < 12; ++i) {
        m.Data[i] = static_cast<uint8_t>(i * 17 + id);
    }
    return m;
}

// The library loaded against vcisim, the device open.
class Session {
public:
    ~Session() {
        if (opened_) {
            api.Close(device);
        }
        if (library_) {
            library_->Close();
        }
        vci.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    bool Start(uint32_t flood, std::string* error) {
        root_ =
            std::filesystem::temp_directory_path() / ("tav-flood-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        ::setenv("TAVJ2534_ROOT", root_.c_str(), 1); // before the load: read once at start
        if (!vci.Start(root_, flood)) {
            *error = "vcisim did not start";
            return false;
        }
        library_ = j2534client::LoadPassThruLibrary(
            Program("FLOOD_BENCH_LIBRARY", TAV_LIBRARY_FILE), &api, error);
        if (!library_) {
            return false;
        }
        if (api.Open(nullptr, &device) != STATUS_NOERROR) {
            *error = "PassThruOpen failed";
            return false;
        }
        opened_ = true;
        return true;
    }

    // A CAN channel that passes everything, with the flood's cycle of messages written.
    // A CAN channel with no filter and nothing written: no traffic.
    bool QuietChannel(J2534_U32* id, std::string* error) {
        if (api.Connect(device, CAN, 0, 500000, id) != STATUS_NOERROR) {
            *error = "PassThruConnect failed";
            return false;
        }
        return true;
    }

    bool Channel(J2534_U32* id, uint32_t can_id, std::string* error) {
        if (!QuietChannel(id, error)) {
            return false;
        }
        if (!PassAll(*id, error)) {
            return false;
        }
        for (J2534_U32 k = 0; k < kCycle; ++k) {
            PASSTHRU_MSG m = CanMsg(can_id, static_cast<uint8_t>(k));
            J2534_U32 n = 1;
            if (api.WriteMsgs(*id, &m, &n, 1000) != STATUS_NOERROR) {
                *error = "PassThruWriteMsgs failed";
                return false;
            }
        }
        return true;
    }

    bool PassAll(J2534_U32 channel, std::string* error) {
        PASSTHRU_MSG mask{};
        mask.ProtocolID = CAN;
        mask.DataSize = 4;
        PASSTHRU_MSG pattern = mask;
        if (api.StartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr,
                               &filters_[channel]) != STATUS_NOERROR) {
            *error = "PassThruStartMsgFilter failed";
            return false;
        }
        return true;
    }
    J2534_STATUS StopPassAll(J2534_U32 channel) {
        return api.StopMsgFilter(channel, filters_[channel]);
    }

    j2534client::PassThruApi api;
    J2534_U32 device = 0;
    Vcisim vci;

private:
    std::filesystem::path root_;
    std::unique_ptr<j2534client::LoadedLibrary> library_;
    bool opened_ = false;
    std::map<J2534_U32, J2534_U32> filters_; // the pass-all filter of each channel
};

struct Args {
    std::string mode;
    uint32_t channels = 3;
    uint32_t rate = 100000;
    double seconds = 60;
    uint64_t commands = 1000000;
};

// Reads what is there (Timeout 0) until a read finds nothing; returns the count.
uint64_t Drain(Session& s, J2534_U32 channel, int* overflows) {
    std::vector<PASSTHRU_MSG> msgs(1000);
    uint64_t total = 0;
    for (;;) {
        J2534_U32 n = static_cast<J2534_U32>(msgs.size());
        const J2534_STATUS st = s.api.ReadMsgs(channel, msgs.data(), &n, 0);
        if (st == ERR_BUFFER_OVERFLOW) {
            ++*overflows;
        }
        total += n;
        if (n == 0) {
            return total;
        }
    }
}

// The floor of Stream, with the library unloaded: returns CPU seconds per message, or a
// negative number when it could not run.
double BareFloorPerMessage(const Args& a) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tav-flood-floor-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    double per = -1;
    {
        Vcisim vci;
        BareFloodResult r;
        std::string error;
        if (!vci.Start(root, a.rate)) {
            std::fprintf(stderr, "flood_bench: vcisim for the floor did not start\n");
        } else if (!RunBareFloodReader(
                       (root / "devices/{8E120C45-4968-4188-BA19-9A82361C8FA8}/flood").string(),
                       a.channels, 2.0, a.seconds, &r, &error)) {
            std::fprintf(stderr, "flood_bench: %s\n", error.c_str());
        } else {
            std::printf("floor: a bare poll+recv reader got %.0f msg/s (offered %u msg/s) over "
                        "%.1f s; its CPU %.1f %% of a core\n",
                        static_cast<double>(r.messages) / r.wall, a.rate * a.channels, r.wall,
                        100.0 * r.cpu / r.wall);
            per = r.messages > 0 ? r.cpu / static_cast<double>(r.messages) : -1;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return per;
}

// The library's run of Stream: 0 when loss-free; *perMessage its CPU seconds per message.
int StreamLibrary(const Args& a, double* perMessage);

int Stream(const Args& a) {
    double library = -1;
    const int rc = StreamLibrary(a, &library);
    if (rc == 1) {
        return rc;
    }
    const double floor = BareFloorPerMessage(a);
    if (library > 0 && floor > 0) {
        std::printf("CPU per message: library %.2f us, floor %.2f us, ratio %.2f\n", 1e6 * library,
                    1e6 * floor, library / floor);
    }
    return rc;
}

int StreamLibrary(const Args& a, double* perMessage) {
    Session s;
    std::string error;
    if (!s.Start(a.rate, &error)) {
        std::fprintf(stderr, "flood_bench: %s\n", error.c_str());
        return 1;
    }
    std::vector<J2534_U32> ids(a.channels);
    for (uint32_t c = 0; c < a.channels; ++c) {
        if (!s.Channel(&ids[c], 0x100 + c, &error)) {
            std::fprintf(stderr, "flood_bench: %s\n", error.c_str());
            return 1;
        }
    }
    struct Tally {
        uint64_t messages = 0;
        uint64_t gaps = 0;
        uint64_t overflows = 0;
        int last = -1;
    };
    std::vector<Tally> tally(a.channels);
    std::vector<PASSTHRU_MSG> msgs(1000);
    auto readFor = [&](double seconds) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            for (uint32_t c = 0; c < a.channels; ++c) {
                J2534_U32 n = static_cast<J2534_U32>(msgs.size());
                const J2534_STATUS st = s.api.ReadMsgs(ids[c], msgs.data(), &n, 100);
                Tally& t = tally[c];
                if (st == ERR_BUFFER_OVERFLOW) {
                    ++t.overflows;
                }
                for (J2534_U32 i = 0; i < n; ++i) {
                    const int k = msgs[i].Data[4];
                    if (t.last >= 0 && k != (t.last + 1) % static_cast<int>(kCycle)) {
                        ++t.gaps;
                    }
                    t.last = k;
                }
                t.messages += n;
            }
        }
    };
    // While the channels were set up the first ones filled their queues; the cycle settles
    // once every message was written. Two seconds of reading take that away uncounted.
    readFor(2.0);
    for (Tally& t : tally) {
        t = Tally{0, 0, 0, t.last};
    }
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    readFor(a.seconds);
    const double wall = Seconds(t0, Clock::now());
    const double cpu = CpuSeconds() - cpu0;
    uint64_t total = 0;
    bool lossFree = true;
    for (uint32_t c = 0; c < a.channels; ++c) {
        const Tally& t = tally[c];
        total += t.messages;
        lossFree = lossFree && t.gaps == 0 && t.overflows == 0;
        std::printf("channel %u: delivered %.0f msg/s (offered %u msg/s, %.3f of it), "
                    "gaps %llu, ERR_BUFFER_OVERFLOW %llu\n",
                    static_cast<unsigned>(ids[c]), static_cast<double>(t.messages) / wall, a.rate,
                    static_cast<double>(t.messages) / wall / a.rate,
                    static_cast<unsigned long long>(t.gaps),
                    static_cast<unsigned long long>(t.overflows));
    }
    std::printf("total: delivered %.0f msg/s (offered %u msg/s) over %.1f s, %s; client CPU "
                "%.1f %% of a core\n",
                static_cast<double>(total) / wall, a.rate * a.channels, wall,
                lossFree ? "loss-free" : "LOST MESSAGES", 100.0 * cpu / wall);
    *perMessage = total > 0 ? cpu / static_cast<double>(total) : -1;
    return lossFree ? 0 : 3;
}

int Soak(const Args& a) {
    Session s;
    std::string error;
    if (!s.Start(a.rate, &error)) {
        std::fprintf(stderr, "flood_bench: %s\n", error.c_str());
        return 1;
    }
    J2534_U32 id = 0;
    if (!s.api.Connect || s.api.Connect(s.device, CAN, 0, 500000, &id) != STATUS_NOERROR) {
        std::fprintf(stderr, "flood_bench: PassThruConnect failed\n");
        return 1;
    }
    const long start = RssKb(::getpid());
    if (!s.PassAll(id, &error)) {
        std::fprintf(stderr, "flood_bench: %s\n", error.c_str());
        return 1;
    }
    for (J2534_U32 k = 0; k < kCycle; ++k) {
        PASSTHRU_MSG m = CanMsg(0x100, static_cast<uint8_t>(k));
        J2534_U32 n = 1;
        s.api.WriteMsgs(id, &m, &n, 1000);
    }
    long peak = start;
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(a.seconds);
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        peak = std::max(peak, RssKb(::getpid()));
    }
    // The flood stops when the VCI's filter is gone; then the queue is read empty.
    s.StopPassAll(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    peak = std::max(peak, RssKb(::getpid()));
    int overflows = 0;
    const uint64_t kept = Drain(s, id, &overflows);
    const long drained = RssKb(::getpid());
    s.api.Disconnect(id);
    const std::string said = s.vci.Stop();
    unsigned long long sent = 0;
    const size_t at = said.find("sent ");
    if (at != std::string::npos) {
        sent = std::strtoull(said.c_str() + at + 5, nullptr, 10);
    }
    std::printf("soak: %u msg/s for %.0f s without reading; RSS at start %ld kB, peak %ld kB "
                "(+%ld kB), after the drain %ld kB (%+ld kB)\n",
                a.rate, a.seconds, start, peak, peak - start, drained, drained - start);
    std::printf("soak: vcisim sent %llu, the first read got ERR_BUFFER_OVERFLOW %d time(s), "
                "%llu kept, %llu dropped\n",
                sent, overflows, static_cast<unsigned long long>(kept),
                sent >= kept ? sent - kept : 0ull);
    return 0;
}

int FullQueue(const Args& a) {
    Session s;
    std::string error;
    J2534_U32 id = 0;
    if (!s.Start(a.rate, &error) || !s.Channel(&id, 0x100, &error)) {
        std::fprintf(stderr, "flood_bench: %s\n", error.c_str());
        return 1;
    }
    // Twice the time the queue needs to fill at the rate.
    const double fill = 2.0 * 65536.0 / a.rate;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(fill, 0.5)));
    const auto t0 = Clock::now();
    const J2534_STATUS st = s.api.Disconnect(id);
    const double ms = Seconds(t0, Clock::now()) * 1000.0;
    std::printf("fullqueue: PassThruDisconnect of a channel with a full queue (flooded at %u "
                "msg/s for %.1f s): status %ld, %.2f ms\n",
                a.rate, std::max(fill, 0.5), static_cast<long>(st), ms);
    return st == STATUS_NOERROR ? 0 : 1;
}

// Median of n timed PassThruReadMsgs (NumMsgs 1, Timeout 0) on a channel with loopback, each
// finding the one message there: the echo of a write, known to be in before the read because
// the VCI sends it before the answer of the READ_VBATT that follows the write.
double QuietReadMedianNs(Session& s, J2534_U32 channel, int n, bool* ok) {
    std::vector<double> ns;
    ns.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        PASSTHRU_MSG m = CanMsg(0x200, static_cast<uint8_t>(i));
        J2534_U32 one = 1;
        J2534_U32 mv = 0;
        if (s.api.WriteMsgs(channel, &m, &one, 1000) != STATUS_NOERROR ||
            s.api.Ioctl(channel, READ_VBATT, nullptr, &mv) != STATUS_NOERROR) {
            *ok = false;
            return 0;
        }
        one = 1;
        const auto t0 = Clock::now();
        const J2534_STATUS st = s.api.ReadMsgs(channel, &m, &one, 0);
        ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
        if (st != STATUS_NOERROR || one != 1) {
            *ok = false;
            return 0;
        }
    }
    std::nth_element(ns.begin(), ns.begin() + n / 2, ns.end());
    return ns[static_cast<size_t>(n / 2)];
}

int Quiet(const Args& a) {
    Session s;
    std::string error;
    J2534_U32 flooded[2] = {0, 0};
    J2534_U32 quiet = 0;
    if (!s.Start(a.rate, &error) || !s.Channel(&flooded[0], 0x100, &error) ||
        !s.Channel(&flooded[1], 0x101, &error) || !s.QuietChannel(&quiet, &error)) {
        std::fprintf(stderr, "flood_bench: %s\n", error.c_str());
        return 1;
    }
    SCONFIG loopback{LOOPBACK, 1};
    SCONFIG_LIST config{1, &loopback};
    if (s.api.Ioctl(quiet, SET_CONFIG, &config, nullptr) != STATUS_NOERROR) {
        std::fprintf(stderr, "flood_bench: SET_CONFIG LOOPBACK failed\n");
        return 1;
    }
    // Both flooded channels fill their queues; then the flood stops, so that the backlog
    // stays what it is while the quiet channel is read.
    const double fill = 2.0 * 65536.0 / a.rate;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(fill, 0.5)));
    for (J2534_U32 c : flooded) {
        s.StopPassAll(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    constexpr int kReads = 2000;
    bool ok = true;
    const double behind = QuietReadMedianNs(s, quiet, kReads, &ok);
    int overflows = 0;
    uint64_t queued = 0;
    for (J2534_U32 c : flooded) {
        queued += Drain(s, c, &overflows);
    }
    const double empty = QuietReadMedianNs(s, quiet, kReads, &ok);
    if (!ok) {
        std::fprintf(stderr, "flood_bench: a write, READ_VBATT or read failed\n");
        return 1;
    }
    std::printf("quiet: PassThruReadMsgs taking the one message of a quiet channel, median of "
                "%d: %.0f ns behind %llu messages queued on two other channels, %.0f ns with "
                "none queued\n",
                kReads, behind, static_cast<unsigned long long>(queued), empty);
    return queued >= 100000 ? 0 : 1;
}

// Voluntary plus involuntary context switches of each thread of this process but the
// calling one.
std::map<long, long> ThreadSwitches() {
    std::map<long, long> out;
    const long self = static_cast<long>(::gettid());
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) {
        return out;
    }
    while (dirent* e = ::readdir(dir)) {
        const long tid = std::strtol(e->d_name, nullptr, 10);
        if (tid <= 0 || tid == self) {
            continue;
        }
        const std::string path = std::string("/proc/self/task/") + e->d_name + "/status";
        out[tid] = StatusField(path, "voluntary_ctxt_switches") +
                   StatusField(path, "nonvoluntary_ctxt_switches");
    }
    ::closedir(dir);
    return out;
}

int Idle(const Args& a) {
    Session s;
    std::string error;
    J2534_U32 id = 0;
    if (!s.Start(0, &error) || !s.QuietChannel(&id, &error)) {
        std::fprintf(stderr, "flood_bench: %s\n", error.c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the connect thread ends
    const auto before = ThreadSwitches();
    std::this_thread::sleep_for(std::chrono::duration<double>(a.seconds));
    const auto after = ThreadSwitches();
    long total = 0;
    for (const auto& [tid, n] : after) {
        const auto it = before.find(tid);
        const long d = it == before.end() ? n : n - it->second;
        total += d;
        std::printf("idle: thread %ld: %ld context switches in %.0f s\n", tid, d, a.seconds);
    }
    std::printf("idle: %zu library threads, %ld context switches in %.0f s (%.2f per second)\n",
                after.size(), total, a.seconds, static_cast<double>(total) / a.seconds);
    return 0;
}

int SimRss(const Args& a) {
    Session s;
    std::string error;
    J2534_U32 id = 0;
    if (!s.Start(0, &error) || !s.QuietChannel(&id, &error)) {
        std::fprintf(stderr, "flood_bench: %s\n", error.c_str());
        return 1;
    }
    PASSTHRU_MSG m = CanMsg(0x100, 0);
    auto write = [&] {
        J2534_U32 n = 1;
        return s.api.WriteMsgs(id, &m, &n, 1000);
    };
    for (int i = 0; i < 1000; ++i) {
        write(); // warm: the first commands settle what the VCI keeps anyway
    }
    const long before = RssKb(s.vci.pid());
    const auto t0 = Clock::now();
    for (uint64_t i = 0; i < a.commands; ++i) {
        if (write() != STATUS_NOERROR) {
            std::fprintf(stderr, "flood_bench: PassThruWriteMsgs failed at %llu\n",
                         static_cast<unsigned long long>(i));
            return 1;
        }
    }
    const double wall = Seconds(t0, Clock::now());
    const long after = RssKb(s.vci.pid());
    std::printf("simrss: vcisim RSS %ld kB before, %ld kB after %llu commands (%+ld kB), "
                "%.1f s (%.1f us a command)\n",
                before, after, static_cast<unsigned long long>(a.commands), after - before, wall,
                wall * 1e6 / static_cast<double>(a.commands));
    return 0;
}

// The child's side of Unasked: serves the library, then floods on each byte from `go` (1:
// records of the channel key `key`, 2: answers of READ_VBATT and of writes saying
// ERR_BUFFER_FULL), each flood followed by a record on `sentinel` whose data ends in 0x55.
[[noreturn]] void UnaskedVci(const std::filesystem::path& root, int ready, int go, uint64_t n,
                             uint32_t key, uint32_t sentinel) {
    sim::Options o;
    o.name = "unasked";
    o.root = root.string();
    sim::Simulator vci(o);
    const char ok = vci.start() ? 1 : 0;
    [[maybe_unused]] ssize_t w = ::write(ready, &ok, 1);
    sim::VehicleMsg rec;
    rec.protocol = CAN;
    rec.data = {0, 0, 1, 0, 1, 2, 3, 4};
    const sim::Bytes answers[2] = {sim::make_answer(0x100D, ERR_BUFFER_FULL, {3, 0, 0, 0}),
                                   sim::make_answer(0x1005, ERR_BUFFER_FULL)};
    const sim::Bytes record = sim::make_rx_record(key, rec);
    uint8_t frame[tavlink::kMaxFrameSize];
    uint8_t seq = 0;
    auto put = [](void* ctx, const uint8_t* f, size_t len) {
        auto* b = static_cast<sim::Bytes*>(ctx);
        b->insert(b->end(), f, f + len);
        return true;
    };
    char kind = 0;
    while (::read(go, &kind, 1) == 1) {
        for (uint64_t done = 0; done < n;) {
            sim::Bytes batch;
            for (int i = 0; i < 1000 && done < n; ++i, ++done) {
                const sim::Bytes& m = kind == 1 ? record : answers[done % 2];
                tavlink::EncodeFrames(m.data(), m.size(), tavlink::kClassJ2534, &seq, frame,
                                      sizeof frame, put, &batch);
            }
            vci.send_raw_bytes(batch);
        }
        sim::VehicleMsg last = rec;
        last.data.back() = 0x55;
        vci.send_rx(sentinel, last);
    }
    std::_Exit(0);
}

int Unasked(const Args& a) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tav-unasked-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    ::setenv("TAVJ2534_ROOT", root.c_str(), 1);
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) {
        return 1;
    }
    // Channel 1 is flooded with records, channel 2 carries the sentinel.
    const uint32_t key1 = (1u << 24) | CAN, key2 = (2u << 24) | CAN;
    const pid_t child = ::fork(); // before any thread of this process exists
    if (child == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        UnaskedVci(root, ready[1], go[0], a.commands, key1, key2);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char ok = 0;
    if (child < 0 || ::read(ready[0], &ok, 1) != 1 || ok != 1) {
        std::fprintf(stderr, "flood_bench: the VCI did not start\n");
        return 1;
    }
    j2534client::PassThruApi api;
    std::string error;
    auto library = j2534client::LoadPassThruLibrary(
        Program("FLOOD_BENCH_LIBRARY", TAV_LIBRARY_FILE), &api, &error);
    J2534_U32 device = 0, ch1 = 0, ch2 = 0;
    if (!library || api.Open(nullptr, &device) != STATUS_NOERROR ||
        api.Connect(device, CAN, 0, 500000, &ch1) != STATUS_NOERROR ||
        api.Connect(device, CAN, 0, 500000, &ch2) != STATUS_NOERROR || ch1 != 1 || ch2 != 2) {
        std::fprintf(stderr, "flood_bench: open and connect failed %s\n", error.c_str());
        return 1;
    }
    auto flood = [&](char kind, const char* what) {
        const long start = RssKb(::getpid());
        std::atomic<long> peak{start};
        std::atomic<bool> done{false};
        std::thread sampler([&] {
            while (!done.load()) {
                peak.store(std::max(peak.load(), RssKb(::getpid())));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const double cpu0 = CpuSeconds();
        const auto t0 = Clock::now();
        [[maybe_unused]] ssize_t w = ::write(go[1], &kind, 1);
        PASSTHRU_MSG msg{};
        while (msg.Data[7] != 0x55) {
            J2534_U32 n = 1;
            if (api.ReadMsgs(ch2, &msg, &n, 120000) != STATUS_NOERROR || n != 1) {
                break;
            }
        }
        const double wall = Seconds(t0, Clock::now());
        const double cpu = CpuSeconds() - cpu0;
        done.store(true);
        sampler.join();
        peak.store(std::max(peak.load(), RssKb(::getpid())));
        std::printf("unasked: %-34s %llu in %.2f s: RSS start %ld kB, peak %ld kB (+%ld kB); "
                    "library CPU %.2f s (%.0f %% of a core, %.2f us a message)\n",
                    what, static_cast<unsigned long long>(a.commands), wall, start, peak.load(),
                    peak.load() - start, cpu, 100.0 * cpu / wall,
                    1e6 * cpu / static_cast<double>(a.commands));
    };
    flood(1, "records of an open channel (floor)");
    int overflows = 0;
    std::vector<PASSTHRU_MSG> msgs(1000);
    uint64_t kept = 0;
    for (J2534_U32 n = 1; n != 0;) {
        n = static_cast<J2534_U32>(msgs.size());
        overflows += api.ReadMsgs(ch1, msgs.data(), &n, 0) == ERR_BUFFER_OVERFLOW ? 1 : 0;
        kept += n;
    }
    std::printf("unasked: the records' channel kept %llu, ERR_BUFFER_OVERFLOW %d time(s)\n",
                static_cast<unsigned long long>(kept), overflows);
    flood(2, "unasked answers");
    J2534_U32 mv = 0;
    const J2534_STATUS st = api.Ioctl(ch1, READ_VBATT, nullptr, &mv);
    std::printf("unasked: the next READ_VBATT: status %ld, %u mV\n", static_cast<long>(st),
                static_cast<unsigned>(mv));
    api.Close(device);
    library->Close();
    ::close(go[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::filesystem::remove_all(root);
    return st == STATUS_NOERROR ? 0 : 3;
}

} // namespace

int main(int argc, char** argv) {
    Args a;
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: flood_bench stream|soak|fullqueue|quiet|idle|simrss|unasked [--channels "
            "N] [--rate R] [--seconds S] [--commands N]\n");
        return 2;
    }
    a.mode = argv[1];
    if (a.mode == "soak") {
        a.rate = 10000;
        a.seconds = 600;
    } else if (a.mode == "idle") {
        a.seconds = 20;
    } else if (a.mode == "fullqueue" || a.mode == "quiet") {
        a.rate = 200000;
    }
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        const char* val = argv[i + 1];
        if (opt == "--channels") {
            a.channels = static_cast<uint32_t>(std::strtoul(val, nullptr, 10));
        } else if (opt == "--rate") {
            a.rate = static_cast<uint32_t>(std::strtoul(val, nullptr, 10));
        } else if (opt == "--seconds") {
            a.seconds = std::strtod(val, nullptr);
        } else if (opt == "--commands") {
            a.commands = std::strtoull(val, nullptr, 10);
        } else {
            std::fprintf(stderr, "flood_bench: unknown option %s\n", opt.c_str());
            return 2;
        }
    }
    const struct {
        const char* name;
        int (*run)(const Args&);
    } modes[] = {{"stream", Stream}, {"soak", Soak},     {"fullqueue", FullQueue}, {"quiet", Quiet},
                 {"idle", Idle},     {"simrss", SimRss}, {"unasked", Unasked}};
    for (const auto& m : modes) {
        if (a.mode == m.name) {
            return m.run(a);
        }
    }
    std::fprintf(stderr, "flood_bench: unknown mode %s\n", a.mode.c_str());
    return 2;
}
