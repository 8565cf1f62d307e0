#include "tests/bench/bare_flood_reader.h"

#include "j2534/j2534_api.h"
#include "link/frame_codec.h"
#include "sim/message/message.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kChunk = 1024;     // the library's reads are no larger
constexpr size_t kRecordFrame = 56; // a 48-byte record in one frame
constexpr uint32_t kCycle = 16;     // messages written per channel, as the library's run does
constexpr int kAnswerWaitMs = 5000;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

sim::Bytes Command(uint16_t code, const sim::Bytes& payload) {
    sim::Bytes cmd = sim::begin_message(code);
    cmd.insert(cmd.end(), payload.begin(), payload.end());
    return sim::finish_message(cmd);
}

sim::Bytes U32s(std::initializer_list<uint32_t> values) {
    sim::Bytes out;
    for (uint32_t v : values) {
        sim::append_u32(out, v);
    }
    return out;
}

void AppendMsg(sim::Bytes& out, uint32_t protocol, const sim::Bytes& data) {
    sim::VehicleMsg m;
    m.protocol = protocol;
    m.data = data;
    sim::append_vehicle_msg(out, m);
}

// The answers that come back while the channels are set up.
class Answers : public tavlink::CollectorEvents {
public:
    void OnMessage(const uint8_t* data, size_t len) override {
        if (len >= 12 && sim::read_u16(data + 2) == want) {
            got = true;
            status = sim::read_u32(data + 8);
        }
    }
    uint16_t want = 0;
    bool got = false;
    uint32_t status = 0;
};

class RawLink {
public:
    ~RawLink() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool Connect(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (fd_ < 0 || path.size() >= sizeof addr.sun_path) {
            return false;
        }
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        return ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    // Sends the command and waits for its answer; its status, or -1 when none came.
    long Exchange(const sim::Bytes& cmd) {
        sim::Bytes frames;
        uint8_t frame[tavlink::kMaxFrameSize];
        auto put = [](void* ctx, const uint8_t* f, size_t len) {
            auto* b = static_cast<sim::Bytes*>(ctx);
            b->insert(b->end(), f, f + len);
            return true;
        };
        tavlink::EncodeFrames(cmd.data(), cmd.size(), tavlink::kClassJ2534, &seq_, frame,
                              sizeof frame, put, &frames);
        if (::send(fd_, frames.data(), frames.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(frames.size())) {
            return -1;
        }
        answers_.want = sim::read_u16(cmd.data() + 2);
        answers_.got = false;
        const auto until = Clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
        while (!answers_.got && Clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            uint8_t buf[kChunk];
            if (::poll(&p, 1, 100) == 1) {
                const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
                if (n <= 0) {
                    return -1;
                }
                collector_->Feed(buf, static_cast<size_t>(n), answers_);
            }
        }
        return answers_.got ? static_cast<long>(answers_.status) : -1;
    }
    // poll and recv for `seconds`; the bytes received.
    uint64_t ReadFor(double seconds, bool* ok) {
        uint64_t bytes = 0;
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        uint8_t buf[kChunk];
        while (Clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) == 1) {
                const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
                if (n <= 0) {
                    *ok = false;
                    return bytes;
                }
                bytes += static_cast<uint64_t>(n);
            }
        }
        return bytes;
    }

private:
    int fd_ = -1;
    uint8_t seq_ = 0;
    Answers answers_;
    std::unique_ptr<tavlink::FrameCollector> collector_ =
        std::make_unique<tavlink::FrameCollector>();
};

} // namespace

bool RunBareFloodReader(const std::string& socket_path, uint32_t channels, double settle,
                        double seconds, BareFloodResult* out, std::string* error) {
    RawLink link;
    if (!link.Connect(socket_path)) {
        *error = "floor: cannot connect to " + socket_path;
        return false;
    }
    auto step = [&](const char* what, const sim::Bytes& cmd) {
        const long st = link.Exchange(cmd);
        if (st != 0) {
            *error = std::string("floor: ") + what + " answered " + std::to_string(st);
            return false;
        }
        return true;
    };
    if (!step("open", Command(sim::kFnOpen, {}))) {
        return false;
    }
    for (uint32_t c = 1; c <= channels; ++c) {
        const uint32_t key = (c << 24) | CAN;
        const uint32_t can_id = 0x100 + c - 1;
        sim::Bytes filter = U32s({c, PASS_FILTER, c});
        AppendMsg(filter, key, sim::Bytes(4, 0));
        AppendMsg(filter, key, sim::Bytes(4, 0));
        if (!step("connect", Command(sim::kFnConnect, U32s({key, 0, 500000}))) ||
            !step("filter", Command(sim::kFnStartFilter, filter))) {
            return false;
        }
        for (uint32_t k = 0; k < kCycle; ++k) {
            sim::Bytes data(12, 0);
            data[2] = static_cast<uint8_t>(can_id >> 8);
            data[3] = static_cast<uint8_t>(can_id);
            data[4] = static_cast<uint8_t>(k);
            for (uint32_t i = 5; i < 12; ++i) {
                data[i] = static_cast<uint8_t>(i * 17 + can_id);
            }
            sim::Bytes msg;
            AppendMsg(msg, key, data);
            if (!step("write", Command(sim::kFnWrite, msg))) {
                return false;
            }
        }
    }
    bool ok = true;
    link.ReadFor(settle, &ok);
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    const uint64_t bytes = link.ReadFor(seconds, &ok);
    out->wall = std::chrono::duration<double>(Clock::now() - t0).count();
    out->cpu = CpuSeconds() - cpu0;
    out->messages = bytes / kRecordFrame;
    if (!ok) {
        *error = "floor: the VCI closed the connection";
    }
    return ok;
}
