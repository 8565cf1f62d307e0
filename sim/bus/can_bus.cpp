#include "sim/bus/can_bus.h"

#include <algorithm>

namespace sim {

int CanBus::attach(Receiver receiver) {
    const int id = next_node_++;
    nodes_[id] = std::move(receiver);
    return id;
}

void CanBus::detach(int node) {
    nodes_.erase(node);
}

bool CanBus::send(int node, const CanFrame& frame, uint64_t t_ns, Action done) {
    if (events_.size() >= kMaxEvents)
        return false;
    events_.push(Event{t_ns, seq_++, true, node, frame, std::move(done)});
    return true;
}

bool CanBus::at(uint64_t t_ns, Action action) {
    if (events_.size() >= kMaxEvents)
        return false;
    events_.push(Event{t_ns, seq_++, false, 0, CanFrame{}, std::move(action)});
    return true;
}

uint64_t CanBus::frame_ns(const CanFrame& frame) const {
    return paced_ ? can_frame_ns(frame, bit_rate_) : 0;
}

void CanBus::run_until(uint64_t t_ns) {
    while (!events_.empty() && events_.top().t <= t_ns) {
        Event e = events_.top();
        events_.pop();
        if (!e.is_frame) {
            e.action(e.t);
            continue;
        }
        if (!nodes_.count(e.node))
            continue; // its sender went away before the bus was free
        const uint64_t start = std::max(e.t, free_ns_);
        const uint64_t end = start + frame_ns(e.frame);
        free_ns_ = end;
        if (tap_)
            tap_(e.frame, end);
        // A receiver may attach or detach nodes: walk a copy of the ids.
        std::vector<int> ids;
        ids.reserve(nodes_.size());
        for (const auto& [id, r] : nodes_)
            ids.push_back(id);
        for (int id : ids) {
            auto it = nodes_.find(id);
            if (id != e.node && it != nodes_.end())
                it->second(e.frame, end);
        }
        if (e.action)
            e.action(end);
    }
}

uint64_t CanBus::next_event_ns() const {
    return events_.empty() ? UINT64_MAX : events_.top().t;
}

void CanBus::clear() {
    events_ = {};
    free_ns_ = 0;
}

} // namespace sim
