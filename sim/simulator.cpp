#include "sim/simulator.h"

#include "link/frame_codec.h"
#include "sim/message/describe.h"
#include "sim/server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// Late answers waiting for their time: a host flooding delayed commands loses the newest.
const size_t kMaxScheduled = 4096;

struct Simulator::Impl {
    explicit Impl(Options o, Script& s) : opts(std::move(o)), script(s), device(opts.device) {}

    Options opts;
    Script& script;
    Clock::time_point t0 = Clock::now();

    std::unique_ptr<Server> server;
    std::thread serve_thread;
    std::thread timer_thread;
    std::atomic<bool> stopping{false};

    // Connection state, commands and the scheduled answers. cv tells the callers waiting for
    // a connection or for commands; timer_cv wakes the timer, only when its next due time
    // moves earlier (not for every command).
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::condition_variable timer_cv;
    bool is_connected = false;
    uint32_t connection_count = 0;
    uint32_t epoch = 0;          // which connection scheduled items belong to
    std::deque<Bytes> received;  // the latest kCommandHistory commands
    uint64_t received_count = 0; // commands since start or clear_commands()
    Clock::time_point timer_wake = Clock::time_point::max(); // when the timer wakes next
    struct Scheduled {
        Clock::time_point due;
        uint32_t epoch;
        std::vector<Bytes> messages;
        bool drop_after;
    };
    std::deque<Scheduled> scheduled;

    std::mutex device_mu;
    Device device;

    // One message's frames go out together: the sequence counter and the writes share it.
    std::mutex send_mu;
    uint8_t sequence = 0;
    Bytes batch;                           // the frames of one send_all, under send_mu
    std::atomic<uint64_t> records_sent{0}; // received-message records written to the host

    void count_records(const std::vector<Bytes>& messages) {
        uint64_t n = 0;
        for (const Bytes& m : messages)
            n += m.size() >= 4 && read_u16(m.data() + 2) == kFnRxMessage ? 1u : 0u;
        records_sent.fetch_add(n, std::memory_order_relaxed);
    }

    std::mutex log_mu;

    uint64_t now_ms() const {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
    }

    void log(const std::string& line) {
        if (!opts.log)
            return;
        std::lock_guard<std::mutex> lock(log_mu);
        *opts.log << "[" << now_ms() << " ms] " << line << "\n";
        opts.log->flush();
    }

    // Appends msg's frames to stream, each after garbage (scripted bytes between frames).
    // Under send_mu: the sequence counter goes on from frame to frame.
    bool append_frames(const Bytes& msg, const Bytes& garbage, Bytes* stream) {
        if (msg.size() < 4)
            return false;
        const uint8_t cls = read_u16(msg.data() + 2) == kFnFirmware ? tavlink::kClassFirmware
                                                                    : tavlink::kClassJ2534;
        struct Ctx {
            Bytes* stream;
            const Bytes* garbage;
        } ctx{stream, &garbage};
        uint8_t frame[tavlink::kMaxFrameSize];
        auto sink = [](void* c, const uint8_t* f, size_t n) {
            auto* x = static_cast<Ctx*>(c);
            x->stream->insert(x->stream->end(), x->garbage->begin(), x->garbage->end());
            x->stream->insert(x->stream->end(), f, f + n);
            return true;
        };
        return tavlink::EncodeFrames(msg.data(), msg.size(), cls, &sequence, frame, sizeof frame,
                                     sink, &ctx);
    }

    // Frames and writes one message, with the scripted splitting and garbage of w.
    bool send_message(const Bytes& msg, const Script::Writing& w) {
        std::lock_guard<std::mutex> lock(send_mu);
        Bytes stream;
        if (!append_frames(msg, w.garbage, &stream))
            return false;
        if (opts.log)
            log("<- " + describe_message(msg.data(), msg.size(), false));
        if (w.chunks.empty())
            return server->write(stream.data(), stream.size());
        size_t pos = 0;
        for (size_t i = 0; pos < stream.size(); ++i) {
            const size_t n = std::min(w.chunks[i % w.chunks.size()], stream.size() - pos);
            if (!server->write(stream.data() + pos, n))
                return false;
            pos += n;
            if (pos < stream.size() && w.gap_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(w.gap_ms));
        }
        return true;
    }

    // Frames several messages into one write, unless the script splits or garbles writes.
    bool send_all(const std::vector<Bytes>& messages) {
        const Script::Writing w = script.writing();
        if (messages.size() <= 1 || opts.log || !w.chunks.empty() || !w.garbage.empty()) {
            for (const Bytes& m : messages) {
                if (!send_message(m, w))
                    return false;
            }
            count_records(messages);
            return true;
        }
        std::lock_guard<std::mutex> lock(send_mu);
        batch.clear();
        for (const Bytes& m : messages) {
            if (m.size() >= 4 && !append_frames(m, w.garbage, &batch))
                return false;
        }
        if (!server->write(batch.data(), batch.size()))
            return false;
        count_records(messages);
        return true;
    }

    // Wakes the timer when something is due before it would wake anyway. Under mu.
    void timer_due_by(Clock::time_point due) {
        if (due < timer_wake) {
            timer_wake = due;
            timer_cv.notify_one();
        }
    }

    // Markers, then the answer as the script wants it (or nothing); returns its delay.
    uint32_t script_answer(Bytes answer, uint32_t marker_key, std::vector<Bytes>* out) {
        const uint16_t code = read_u16(answer.data() + 2);
        const Script::Answering a = script.answering(code);
        for (uint32_t i = 0; i < a.markers; ++i)
            out->push_back(make_marker_record(a.marker_key ? a.marker_key : marker_key));
        if (!a.answer) {
            log("   (no answer, as scripted)");
            return a.delay_ms;
        }
        if (a.status) {
            answer[8] = static_cast<uint8_t>(*a.status);
            answer[9] = static_cast<uint8_t>(*a.status >> 8);
            answer[10] = static_cast<uint8_t>(*a.status >> 16);
            answer[11] = static_cast<uint8_t>(*a.status >> 24);
            finish_message(answer);
        }
        out->push_back(std::move(answer));
        return a.delay_ms;
    }

    // Holds messages back for delay_ms. False when too many already wait.
    bool schedule(std::vector<Bytes> messages, uint32_t delay_ms, bool drop_after) {
        std::lock_guard<std::mutex> lock(mu);
        if (scheduled.size() >= kMaxScheduled)
            return false;
        const Clock::time_point due = Clock::now() + std::chrono::milliseconds(delay_ms);
        scheduled.push_back(Scheduled{due, epoch, std::move(messages), drop_after});
        timer_due_by(due);
        return true;
    }

    // Sends what the bus carried: records as they are, the answers of write batches (whose
    // last frame just went out) as the script wants them. A late answer takes what follows
    // it along. With drop the connection ends after them.
    void send_from_bus(std::vector<Bytes> messages, uint32_t marker_key, bool drop) {
        std::vector<Bytes> now;
        for (size_t i = 0; i < messages.size(); ++i) {
            Bytes& m = messages[i];
            if (m.size() < 12 || read_u16(m.data() + 2) == kFnRxMessage) {
                now.push_back(std::move(m));
                continue;
            }
            std::vector<Bytes> answered;
            const uint32_t delay = script_answer(std::move(m), marker_key, &answered);
            if (delay == 0) {
                for (Bytes& a : answered)
                    now.push_back(std::move(a));
                continue;
            }
            for (size_t j = i + 1; j < messages.size(); ++j)
                answered.push_back(std::move(messages[j]));
            send_all(now);
            if (!schedule(std::move(answered), delay, drop))
                log("   (too many late answers waiting: this one is not sent)");
            return;
        }
        send_all(now);
        if (drop) {
            log("   (dropping the connection, as scripted)");
            server->drop(true);
        }
    }

    void on_command(const uint8_t* data, size_t len) {
        {
            std::lock_guard<std::mutex> lock(mu);
            if (received.size() >= kCommandHistory)
                received.pop_front();
            received.emplace_back(data, data + len);
            ++received_count;
        }
        cv.notify_all();
        if (opts.log)
            log("-> " + describe_message(data, len, true));
        Device::Reply reply;
        uint32_t marker_key_default = 0;
        {
            std::lock_guard<std::mutex> lock(device_mu);
            reply = device.handle(data, len, now_ms());
            marker_key_default = device.current_channel_key();
        }
        if (reply.malformed)
            log("   (malformed command: length field, size or checksum wrong)");
        const bool drop = script.count_command_and_check_drop();
        std::vector<Bytes> out;
        uint32_t delay = 0;
        if (reply.answer_due && reply.answer.size() >= 12)
            delay = script_answer(std::move(reply.answer), marker_key_default, &out);
        // The answer goes before the bus runs: what the command set going (a write's frames,
        // its answer once they are out, what the ECUs answer) follows it, and a late answer
        // takes it along.
        if (delay == 0) {
            send_all(out);
            out.clear();
        }
        std::vector<Bytes> carried;
        uint64_t vehicle_due = UINT64_MAX;
        {
            std::lock_guard<std::mutex> lock(device_mu);
            carried = device.run_bus(now_ms());
            vehicle_due = device.next_due_ms();
        }
        if (vehicle_due != UINT64_MAX) {
            std::lock_guard<std::mutex> lock(mu);
            timer_due_by(t0 + std::chrono::milliseconds(vehicle_due));
        }
        if (delay == 0) {
            send_from_bus(std::move(carried), marker_key_default, drop);
            return;
        }
        for (Bytes& r : carried)
            out.push_back(std::move(r));
        if (!schedule(std::move(out), delay, drop))
            log("   (too many late answers waiting: this one is not sent)");
    }

    struct Events : tavlink::CollectorEvents {
        Impl* self;
        explicit Events(Impl* s) : self(s) {}
        void OnMessage(const uint8_t* data, size_t len) override { self->on_command(data, len); }
    };

    void serve() {
        if (opts.appear_after_ms > 0) {
            std::unique_lock<std::mutex> lock(mu);
            cv.wait_for(lock, std::chrono::milliseconds(opts.appear_after_ms),
                        [&] { return stopping.load(); });
            if (stopping.load())
                return;
            lock.unlock();
            std::string error;
            if (!server->publish(&error)) {
                log("cannot publish: " + error);
                return;
            }
            log("serving at " + server->address());
        }
        auto collector = std::make_unique<tavlink::FrameCollector>();
        Events events(this);
        std::vector<uint8_t> buf(4096);
        while (!stopping.load() && server->accept()) {
            {
                std::lock_guard<std::mutex> lock(device_mu);
                device.reset();
            }
            {
                std::lock_guard<std::mutex> lock(send_mu);
                sequence = 0;
            }
            collector->Reset();
            {
                std::lock_guard<std::mutex> lock(mu);
                is_connected = true;
                ++connection_count;
                ++epoch;
                timer_due_by(Clock::now()); // unsolicited intervals start afresh
            }
            cv.notify_all();
            log("host connected");
            for (;;) {
                const size_t n = server->read(buf.data(), buf.size());
                if (n == 0)
                    break;
                collector->Feed(buf.data(), n, events);
            }
            {
                std::lock_guard<std::mutex> lock(mu);
                is_connected = false;
                ++epoch; // what was scheduled for this connection is void now
                scheduled.clear();
                timer_due_by(Clock::now());
            }
            cv.notify_all();
            log("host disconnected");
        }
    }

    // Sends scheduled answers when due, what the vehicle sends on its own, and the
    // scripted unsolicited records.
    void timer() {
        std::vector<Clock::time_point> next_unsolicited;
        uint32_t unsolicited_epoch = 0;
        std::unique_lock<std::mutex> lock(mu);
        while (!stopping.load()) {
            Clock::time_point wake = Clock::now() + std::chrono::milliseconds(100);
            const std::vector<Script::Unsolicited> unsolicited = script.unsolicited();
            if (unsolicited_epoch != epoch || next_unsolicited.size() != unsolicited.size()) {
                // A new connection (or a new list) starts every interval afresh.
                next_unsolicited.resize(unsolicited.size());
                for (size_t i = 0; i < unsolicited.size(); ++i)
                    next_unsolicited[i] =
                        Clock::now() + std::chrono::milliseconds(unsolicited[i].interval_ms);
                unsolicited_epoch = epoch;
            }
            if (is_connected) {
                for (const Clock::time_point& t : next_unsolicited)
                    wake = std::min(wake, t);
            }
            for (const Scheduled& s : scheduled)
                wake = std::min(wake, s.due);
            uint64_t vehicle_due;
            {
                std::lock_guard<std::mutex> dlock(device_mu);
                vehicle_due = device.next_due_ms();
            }
            if (vehicle_due != UINT64_MAX) {
                const uint64_t now = now_ms();
                const auto in =
                    std::chrono::milliseconds(vehicle_due > now ? vehicle_due - now : 0);
                wake = std::min(wake, Clock::now() + in);
            }
            timer_wake = wake;
            timer_cv.wait_until(lock, wake, [&] { return stopping.load() || timer_wake < wake; });
            timer_wake = Clock::time_point::max();
            if (stopping.load())
                break;
            // Due answers, oldest first.
            std::vector<Scheduled> due;
            const auto now = Clock::now();
            for (auto it = scheduled.begin(); it != scheduled.end();) {
                if (it->due <= now) {
                    due.push_back(std::move(*it));
                    it = scheduled.erase(it);
                } else {
                    ++it;
                }
            }
            const bool up = is_connected;
            const uint32_t current = epoch;
            lock.unlock();
            for (const Scheduled& s : due) {
                if (s.epoch != current)
                    continue;
                send_all(s.messages);
                if (s.drop_after) {
                    log("   (dropping the connection, as scripted)");
                    server->drop(true);
                }
            }
            std::vector<Bytes> records;
            uint32_t marker_key = 0;
            {
                std::lock_guard<std::mutex> dlock(device_mu);
                records = device.poll(now_ms());
                marker_key = device.current_channel_key();
            }
            for (size_t i = 0; i < unsolicited.size() && up; ++i) {
                if (next_unsolicited[i] > now)
                    continue;
                VehicleMsg m = unsolicited[i].msg;
                if (m.timestamp == 0) {
                    // Stamped when sent, like a received message; 255 would make a marker.
                    m.timestamp = static_cast<uint32_t>(now_ms() * 1000u);
                    if (m.timestamp == kMarkerTimestamp)
                        ++m.timestamp;
                }
                records.push_back(make_rx_record(unsolicited[i].channel_key, m));
                next_unsolicited[i] = std::max(
                    next_unsolicited[i] + std::chrono::milliseconds(unsolicited[i].interval_ms),
                    now);
            }
            if (up)
                send_from_bus(std::move(records), marker_key, false);
            lock.lock();
        }
    }
};

Simulator::Simulator(Options options)
    : impl_(std::make_unique<Impl>(std::move(options), script_)) {}

Simulator::~Simulator() {
    stop();
}

bool Simulator::start(std::string* error) {
    stop();
    Impl& s = *impl_;
    s.stopping.store(false);
    s.server = std::make_unique<Server>(s.opts.name, s.opts.root);
    if (s.opts.appear_after_ms == 0) {
        std::string why;
        if (!s.server->publish(&why)) {
            if (error)
                *error = why;
            s.server.reset();
            return false;
        }
        s.log("serving at " + s.server->address());
    }
    s.serve_thread = std::thread([&s] { s.serve(); });
    s.timer_thread = std::thread([&s] { s.timer(); });
    return true;
}

void Simulator::stop() {
    Impl& s = *impl_;
    if (!s.server)
        return;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.stopping.store(true);
    }
    s.cv.notify_all();
    s.timer_cv.notify_all();
    s.server->shutdown();
    if (s.serve_thread.joinable())
        s.serve_thread.join();
    if (s.timer_thread.joinable())
        s.timer_thread.join();
    s.server->unpublish();
    s.server.reset();
    std::lock_guard<std::mutex> lock(s.mu);
    s.is_connected = false;
    s.scheduled.clear();
}

std::string Simulator::address() const {
    return endpoint_address(impl_->opts.name, impl_->opts.root);
}

bool Simulator::connected() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->is_connected;
}

uint32_t Simulator::connections() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->connection_count;
}

bool Simulator::wait_connected(uint32_t timeout_ms, uint32_t count) const {
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        return impl_->is_connected && impl_->connection_count >= count;
    });
}

bool Simulator::wait_disconnected(uint32_t timeout_ms) const {
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [&] { return !impl_->is_connected; });
}

std::vector<Bytes> Simulator::commands() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return std::vector<Bytes>(impl_->received.begin(), impl_->received.end());
}

bool Simulator::wait_for_commands(size_t n, uint32_t timeout_ms) const {
    std::unique_lock<std::mutex> lock(impl_->mu);
    return impl_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [&] { return impl_->received_count >= n; });
}

void Simulator::clear_commands() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->received.clear();
    impl_->received_count = 0;
}

void Simulator::drop() {
    if (impl_->server)
        impl_->server->drop();
}

bool Simulator::send_rx(uint32_t channel_key, const VehicleMsg& msg) {
    return send_raw_message(make_rx_record(channel_key, msg));
}

bool Simulator::send_rx_all(uint32_t channel_key, const std::vector<VehicleMsg>& msgs) {
    if (!impl_->server || !connected())
        return false;
    std::vector<Bytes> records;
    records.reserve(msgs.size());
    for (const VehicleMsg& m : msgs)
        records.push_back(make_rx_record(channel_key, m));
    return impl_->send_all(records);
}

bool Simulator::send_marker(uint32_t channel_key) {
    return send_raw_message(make_marker_record(channel_key));
}

bool Simulator::send_raw_message(const Bytes& message) {
    if (!impl_->server || !connected())
        return false;
    return impl_->send_message(message, impl_->script.writing());
}

bool Simulator::send_raw_bytes(const Bytes& bytes) {
    if (!impl_->server || !connected())
        return false;
    std::lock_guard<std::mutex> lock(impl_->send_mu);
    return impl_->server->write(bytes.data(), bytes.size());
}

uint64_t Simulator::records_sent() const {
    return impl_->records_sent.load(std::memory_order_relaxed);
}

void Simulator::set_flood_per_second(uint32_t rate) {
    {
        std::lock_guard<std::mutex> lock(impl_->device_mu);
        impl_->device.vehicle().set_flood_per_second(rate);
    }
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->timer_due_by(Clock::now());
}

} // namespace sim
