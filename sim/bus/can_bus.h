// The simulated CAN bus: nodes attach to it, frames go out one after another and reach every
// other node when they end. Time is a virtual clock in nanoseconds that runs with the
// simulator's clock: events wait in a queue until run_until() reaches them. With pacing on,
// each frame takes its length in bits at the bus's bit rate and the bus is busy meanwhile;
// without it frames take no time, so everything a request causes happens at once.
#pragma once

#include "sim/bus/can_frame.h"

#include <cstdint>
#include <functional>
#include <map>
#include <queue>
#include <vector>

namespace sim {

class CanBus {
public:
    using Receiver = std::function<void(const CanFrame&, uint64_t end_ns)>;
    using Action = std::function<void(uint64_t t_ns)>;

    void set_bit_rate(uint32_t bit_rate) { bit_rate_ = bit_rate; }
    uint32_t bit_rate() const { return bit_rate_; }
    void set_paced(bool paced) { paced_ = paced; }
    bool paced() const { return paced_; }

    int attach(Receiver receiver);
    // Sees every frame the bus carries, when it ends (a capture).
    void set_tap(Receiver tap) { tap_ = std::move(tap); }
    void detach(int node);

    // Sends frame from node as soon as the bus is free at or after t_ns; every other node
    // receives it when it ends, then done (if any) runs with that end time. False when the
    // queue is full (the frame is lost, as on an overloaded bus).
    bool send(int node, const CanFrame& frame, uint64_t t_ns, Action done = {});
    // Runs action at t_ns.
    bool at(uint64_t t_ns, Action action);

    // Runs every event due by t_ns, oldest first (what they cause too, when it is due).
    void run_until(uint64_t t_ns);
    // When the next event is due, or UINT64_MAX.
    uint64_t next_event_ns() const;
    // Forgets every queued event (a new host connection).
    void clear();

    // The nanoseconds a frame occupies the bus: 0 without pacing.
    uint64_t frame_ns(const CanFrame& frame) const;

private:
    struct Event {
        uint64_t t;
        uint64_t seq;
        bool is_frame;
        int node;
        CanFrame frame;
        Action action;
    };
    struct Later {
        bool operator()(const Event& a, const Event& b) const {
            return a.t != b.t ? a.t > b.t : a.seq > b.seq;
        }
    };
    static constexpr size_t kMaxEvents = 1 << 16;

    uint32_t bit_rate_ = 500000;
    bool paced_ = false;
    uint64_t free_ns_ = 0;
    uint64_t seq_ = 0;
    int next_node_ = 1;
    std::map<int, Receiver> nodes_;
    Receiver tap_;
    std::priority_queue<Event, std::vector<Event>, Later> events_;
};

} // namespace sim
