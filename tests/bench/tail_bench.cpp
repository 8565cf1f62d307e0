// The tail of single J2534 calls through the loaded library, against the simulator in a
// process of its own (run by hand):
//
//   tail_bench [--calls N] [--library PATH]
//
// READ_VBATT and a 12-byte write on a CAN channel, N calls each (default 20000). Each call is
// followed by two raw round trips of the same bytes (the same command frames, one write of
// the same answer bytes) between this process and a child process of its own: one where the
// caller blocks in recv at once ("block"), and one where it waits as the library's caller
// does ("look": recv without waiting for 300 us, yielding between looks, then blocking).
// Prints p50, p90 and p99 of each beside the floors', the ratios, and the context switches
// of the library's own threads per call. Pin it with `taskset -c N` to put the library, the
// simulator and the floors on one processor (children inherit it).
#include "j2534/j2534_api.h"
#include "link/frame_codec.h"
#include "sim/device/device.h"
#include "sim/simulator.h"
#include "tools/j2534_client/library_loader.h"
#include "tools/j2534_client/passthru_api.h"

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kLookUs = 300; // the library's look before it sleeps

double Us(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

bool SendAll(int fd, const uint8_t* p, size_t n) {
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

bool RecvAll(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k <= 0) {
            return false;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// What one call puts on the wire: the sizes of its command frames, and its answer bytes.
struct Wire {
    std::vector<uint32_t> frames;
    uint32_t answer = 0;
};

void AddFrames(const Bytes& message, std::vector<uint32_t>* sizes) {
    uint8_t seq = 0;
    uint8_t buf[tavlink::kFrameBufferSize];
    auto sink = [](void* ctx, const uint8_t*, size_t n) {
        static_cast<std::vector<uint32_t>*>(ctx)->push_back(static_cast<uint32_t>(n));
        return true;
    };
    tavlink::EncodeFrames(message.data(), message.size(), tavlink::kClassJ2534, &seq, buf,
                          sizeof buf, sink, sizes);
}

// The simulator's process: serves the host, and on each byte from ctl sends back the wire of
// the commands received since the last request (the answers as a device of its kind gives
// them), as u32 frame count, the frame sizes and the answer bytes.
[[noreturn]] void SimulatorProcess(const std::string& root, int ctl) {
    sim::Options options;
    options.name = "tail";
    options.root = root;
    sim::Simulator vci(options);
    std::string error;
    char ready = vci.start(&error) ? 'r' : 'x';
    SendAll(ctl, reinterpret_cast<uint8_t*>(&ready), 1);
    sim::Device shadow{sim::DeviceSettings{}};
    uint8_t request = 0;
    while (ready == 'r' && ::recv(ctl, &request, 1, 0) == 1) {
        std::vector<uint32_t> frames, answers;
        for (const Bytes& c : vci.commands()) {
            AddFrames(c, &frames);
            sim::Device::Reply r = shadow.handle(c.data(), c.size(), 0);
            std::vector<Bytes> sent = shadow.run_bus(0);
            if (r.answer_due) {
                sent.insert(sent.begin(), r.answer);
            }
            for (const Bytes& a : sent) {
                AddFrames(a, &answers);
            }
        }
        vci.clear_commands();
        std::vector<uint32_t> reply{static_cast<uint32_t>(frames.size())};
        reply.insert(reply.end(), frames.begin(), frames.end());
        uint32_t total = 0;
        for (uint32_t a : answers) {
            total += a;
        }
        reply.push_back(total);
        SendAll(ctl, reinterpret_cast<uint8_t*>(reply.data()), reply.size() * 4);
    }
    std::_Exit(0);
}

// The floor's other end: told the command and answer sizes first, it reads each whole
// command and writes the answer in one write, as the simulator does.
[[noreturn]] void AnswerProcess(int fd) {
    uint32_t sizes[2];
    if (RecvAll(fd, reinterpret_cast<uint8_t*>(sizes), sizeof sizes)) {
        std::vector<uint8_t> command(sizes[0]), answer(sizes[1], 0x5A);
        while (RecvAll(fd, command.data(), command.size()) &&
               SendAll(fd, answer.data(), answer.size())) {
        }
    }
    std::_Exit(0);
}

// A child that keeps only fd of this process's descriptors (and the standard ones), so that
// no other end stays open in it.
pid_t Fork(int fd, void (*body)(int)) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (fd > 3) {
            ::close_range(3, static_cast<unsigned>(fd) - 1, 0);
        }
        ::close_range(static_cast<unsigned>(fd) + 1, ~0u, 0);
        body(fd);
    }
    return pid;
}

// One floor: the wire's bytes to a child that answers them.
class Floor {
public:
    bool Start() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            return false;
        }
        pid_ = Fork(fds[1], [](int fd) { AnswerProcess(fd); });
        ::close(fds[1]);
        fd_ = fds[0];
        return pid_ > 0;
    }
    bool Configure(const Wire& wire) {
        wire_ = wire;
        uint32_t command = 0;
        for (uint32_t f : wire.frames) {
            command += f;
        }
        out_.assign(command, 0xA5);
        in_.resize(wire.answer);
        const uint32_t sizes[2] = {command, wire.answer};
        return SendAll(fd_, reinterpret_cast<const uint8_t*>(sizes), sizeof sizes);
    }
    ~Floor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
        }
    }
    unsigned CommandBytes() const { return static_cast<unsigned>(out_.size()); }
    bool RoundTrip(bool look) {
        size_t at = 0;
        for (uint32_t f : wire_.frames) {
            if (!SendAll(fd_, out_.data() + at, f)) {
                return false;
            }
            at += f;
        }
        size_t got = 0;
        if (look) {
            const auto until = Clock::now() + std::chrono::microseconds(kLookUs);
            while (got < in_.size() && Clock::now() < until) {
                const ssize_t k = ::recv(fd_, in_.data() + got, in_.size() - got, MSG_DONTWAIT);
                if (k > 0) {
                    got += static_cast<size_t>(k);
                } else if (k == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    return false;
                } else {
                    sched_yield();
                }
            }
        }
        return RecvAll(fd_, in_.data() + got, in_.size() - got);
    }

private:
    Wire wire_;
    Bytes out_, in_;
    int fd_ = -1;
    pid_t pid_ = -1;
};

// Context switches of this process's threads but the calling one (the library's threads).
long OtherThreadSwitches() {
    long total = 0;
    const std::string self = std::to_string(::gettid());
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) {
        return -1;
    }
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.' || self == e->d_name) {
            continue;
        }
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/status");
        std::string line;
        while (std::getline(in, line)) {
            if (line.find("ctxt_switches:") != std::string::npos) {
                total += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
            }
        }
    }
    ::closedir(dir);
    return total;
}

// Asks the simulator's process for the wire of the commands since the last request: the
// frame sizes, then the answer bytes last.
bool AskWire(int ctl, std::vector<uint32_t>* reply) {
    const uint8_t request = 'w';
    uint32_t count = 0;
    if (!SendAll(ctl, &request, 1) || !RecvAll(ctl, reinterpret_cast<uint8_t*>(&count), 4)) {
        return false;
    }
    reply->assign(count + 1, 0);
    return RecvAll(ctl, reinterpret_cast<uint8_t*>(reply->data()), reply->size() * 4);
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

struct Samples {
    std::vector<double> call, block, look;
};

void Print(const char* name, const Samples& s, double switches) {
    std::printf("%-10s %8s %8s %8s %8s %8s %8s %8s\n", name, "", "call_us", "block_us", "look_us",
                "x_block", "x_look", "");
    for (double p : {0.5, 0.9, 0.99}) {
        const double c = Percentile(s.call, p), b = Percentile(s.block, p),
                     l = Percentile(s.look, p);
        std::printf("%-10s p%-7g %8.1f %8.1f %8.1f %8.2f %8.2f\n", "", p * 100, c, b, l, c / b,
                    c / l);
    }
    std::printf("%-10s library thread switches per call: %.2f\n", "", switches);
}

} // namespace

int main(int argc, char** argv) {
    size_t calls = 20000;
    std::string library = TAV_LIBRARY_FILE;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--calls") == 0) {
            calls = std::strtoul(argv[i + 1], nullptr, 10);
        } else if (std::strcmp(argv[i], "--library") == 0) {
            library = argv[i + 1];
        }
    }
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("tav-tail-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    ::setenv("TAVJ2534_ROOT", root.c_str(), 1);

    // Every child is made while this process has one thread.
    int ctl[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ctl) != 0) {
        return 1;
    }
    static std::string simRoot;
    simRoot = root.string();
    const pid_t simPid = Fork(ctl[1], [](int fd) { SimulatorProcess(simRoot, fd); });
    ::close(ctl[1]);
    Floor floors[2];
    char ready = 0;
    int status = 1;
    if (simPid < 0 || !floors[0].Start() || !floors[1].Start() ||
        ::recv(ctl[0], &ready, 1, 0) != 1 || ready != 'r') {
        std::fprintf(stderr, "tail_bench: the simulator or a floor did not start\n");
    } else {
        std::string error;
        j2534client::PassThruApi api;
        auto loaded = j2534client::LoadPassThruLibrary(library, &api, &error);
        J2534_U32 device = 0, channel = 0;
        if (!loaded || api.Open(nullptr, &device) != STATUS_NOERROR ||
            api.Connect(device, CAN, 0, 500000, &channel) != STATUS_NOERROR) {
            std::fprintf(stderr, "tail_bench: %s\n", error.empty() ? "open failed" : error.c_str());
        } else {
            PASSTHRU_MSG msg{};
            msg.ProtocolID = CAN;
            msg.DataSize = 12;
            msg.Data[2] = 0x01;
            msg.Data[3] = 0x23;
            J2534_U32 mv = 0;
            auto vbatt = [&] { return api.Ioctl(channel, READ_VBATT, nullptr, &mv); };
            auto write = [&] {
                J2534_U32 n = 1;
                return api.WriteMsgs(channel, &msg, &n, 100);
            };
            status = 0;
            Wire wires[2];
            for (int k = 0; k < 2 && status == 0; ++k) {
                // Forget what came before, make one call, and ask for its wire.
                std::vector<uint32_t> reply;
                for (int round = 0; round < 2 && status == 0; ++round) {
                    if (round == 1 && (k == 0 ? vbatt() : write()) != STATUS_NOERROR) {
                        status = 1;
                    } else if (!AskWire(ctl[0], &reply)) {
                        status = 1;
                    }
                }
                if (status == 0) {
                    wires[k].frames.assign(reply.begin(), reply.end() - 1);
                    wires[k].answer = reply.back();
                    if (wires[k].frames.empty() || wires[k].answer == 0 ||
                        !floors[k].Configure(wires[k])) {
                        status = 1;
                    }
                }
            }
            const char* names[2] = {"READ_VBATT", "write_12"};
            for (int k = 0; k < 2 && status == 0; ++k) {
                Samples s;
                const long before = OtherThreadSwitches();
                for (size_t i = 0; i < calls; ++i) {
                    const auto t0 = Clock::now();
                    const J2534_STATUS st = k == 0 ? vbatt() : write();
                    const auto t1 = Clock::now();
                    const bool b = floors[k].RoundTrip(false);
                    const auto t2 = Clock::now();
                    const bool l = floors[k].RoundTrip(true);
                    const auto t3 = Clock::now();
                    if (st != STATUS_NOERROR || !b || !l) {
                        std::fprintf(stderr, "tail_bench: a call or a floor failed\n");
                        status = 1;
                        break;
                    }
                    s.call.push_back(Us(t0, t1));
                    s.block.push_back(Us(t1, t2));
                    s.look.push_back(Us(t2, t3));
                    if (k == 1 && i % 64 == 63) {
                        api.Ioctl(channel, CLEAR_RX_BUFFER, nullptr, nullptr);
                    }
                }
                const long after = OtherThreadSwitches();
                if (status == 0) {
                    std::printf("%s: %u command bytes in %zu frames, %u answer bytes, %zu calls\n",
                                names[k], floors[k].CommandBytes(), wires[k].frames.size(),
                                wires[k].answer, calls);
                    Print(names[k], s,
                          static_cast<double>(after - before) / static_cast<double>(calls));
                }
            }
            api.Close(device);
        }
        if (loaded) {
            loaded->Close();
        }
    }
    ::close(ctl[0]);
    ::kill(simPid, SIGTERM);
    ::waitpid(simPid, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}
