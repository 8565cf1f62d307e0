#include "sim/bus/isotp.h"

#include <algorithm>

namespace sim {

uint64_t st_min_ns(uint8_t st_min) {
    if (st_min <= 0x7F)
        return static_cast<uint64_t>(st_min) * 1000000u;
    if (st_min >= 0xF1 && st_min <= 0xF9)
        return static_cast<uint64_t>(st_min - 0xF0u) * 100000u;
    return uint64_t{127} * 1000000u;
}

IsoTpEndpoint::IsoTpEndpoint(CanBus& bus, int node, IsoTpParams params, Events events)
    : bus_(bus), node_(node), params_(std::move(params)), events_(std::move(events)),
      fault_uses_(params_.faults.size(), 0) {}

const IsoTpFault* IsoTpEndpoint::take_fault(bool receive) {
    for (size_t i = 0; i < params_.faults.size(); ++i) {
        const IsoTpFault& f = params_.faults[i];
        if (f.on_receive() != receive || (f.count != 0 && fault_uses_[i] >= f.count))
            continue;
        ++fault_uses_[i];
        return &f;
    }
    return nullptr;
}

std::optional<Bytes> IsoTpEndpoint::single_frame_payload(const CanFrame& frame) {
    if (frame.dlc < 2 || (frame.data[0] >> 4) != 0)
        return std::nullopt;
    const uint8_t n = frame.data[0] & 0x0F;
    if (n == 0 || n > frame.dlc - 1)
        return std::nullopt;
    return Bytes(frame.data + 1, frame.data + 1 + n);
}

bool IsoTpEndpoint::send(Bytes payload, uint64_t t_ns, bool pad, Done done) {
    if (payload.empty() || payload.size() > kMaxPayload || tx_queue_.size() >= kMaxQueued)
        return false;
    tx_queue_.push_back(Pending{std::move(payload), pad, std::move(done)});
    if (!tx_active_)
        start_next(t_ns);
    return true;
}

void IsoTpEndpoint::send_frame(const uint8_t* bytes, uint8_t n, bool pad, uint64_t t_ns,
                               std::function<void(uint64_t)> done) {
    CanFrame f;
    f.id = params_.tx_id;
    f.extended = params_.extended;
    std::copy(bytes, bytes + n, f.data);
    f.dlc = n;
    if (pad) {
        std::fill(f.data + n, f.data + 8, params_.pad_byte);
        f.dlc = 8;
    }
    const bool continues = static_cast<bool>(done);
    const bool taken = bus_.send(node_, f, t_ns, std::move(done));
    if (continues)
        give_up_unless(taken, t_ns);
}

void IsoTpEndpoint::give_up_unless(bool taken, uint64_t t_ns) {
    if (taken)
        return;
    waiting_fc_ = false;
    finish_tx(Outcome::Lost, t_ns);
}

void IsoTpEndpoint::reset() {
    tx_queue_.clear();
    tx_active_ = false;
    waiting_fc_ = false;
    ++fc_wait_generation_;
    rx_active_ = false;
    ++rx_generation_;
    rx_.clear();
}

void IsoTpEndpoint::start_next(uint64_t t_ns) {
    if (tx_queue_.empty()) {
        tx_active_ = false;
        return;
    }
    tx_active_ = true;
    fc_waits_ = 0;
    tx_ = std::move(tx_queue_.front());
    tx_queue_.pop_front();
    std::weak_ptr<IsoTpEndpoint> self = weak_from_this();
    const Bytes& p = tx_.payload;
    uint8_t frame[8];
    if (p.size() <= 7) {
        frame[0] = static_cast<uint8_t>(p.size());
        std::copy(p.begin(), p.end(), frame + 1);
        send_frame(frame, static_cast<uint8_t>(1 + p.size()), tx_.pad, t_ns, [self](uint64_t t) {
            if (auto s = self.lock())
                s->finish_tx(Outcome::Sent, t);
        });
        return;
    }
    frame[0] = static_cast<uint8_t>(0x10 | (p.size() >> 8));
    frame[1] = static_cast<uint8_t>(p.size() & 0xFF);
    std::copy(p.begin(), p.begin() + 6, frame + 2);
    tx_offset_ = 6;
    tx_sn_ = 1;
    tx_cf_ = 0;
    tx_fault_ = take_fault(false);
    send_frame(frame, 8, tx_.pad, t_ns, [self](uint64_t t) {
        if (auto s = self.lock())
            s->wait_flow_control(t);
    });
}

void IsoTpEndpoint::wait_flow_control(uint64_t t_ns) {
    waiting_fc_ = true;
    const uint32_t generation = ++fc_wait_generation_;
    std::weak_ptr<IsoTpEndpoint> self = weak_from_this();
    give_up_unless(bus_.at(t_ns + kFlowControlTimeoutNs,
                           [self, generation](uint64_t t) {
                               auto s = self.lock();
                               if (!s || !s->waiting_fc_ || s->fc_wait_generation_ != generation)
                                   return;
                               // Nobody acknowledged: the message is given up, the next one goes.
                               s->waiting_fc_ = false;
                               s->finish_tx(Outcome::NoFlowControl, t);
                           }),
                   t_ns);
}

void IsoTpEndpoint::send_consecutive(uint64_t t_ns) {
    const Bytes& p = tx_.payload;
    uint8_t frame[8];
    frame[0] = static_cast<uint8_t>(0x20 | tx_sn_);
    const bool faulty = tx_fault_ && tx_fault_->frame == ++tx_cf_;
    if (faulty && tx_fault_->kind == IsoTpFault::Kind::WrongSequence)
        frame[0] = static_cast<uint8_t>(0x20 | ((tx_sn_ + 1) & 0x0F));
    const size_t n = std::min<size_t>(7, p.size() - tx_offset_);
    std::copy(p.begin() + static_cast<std::ptrdiff_t>(tx_offset_),
              p.begin() + static_cast<std::ptrdiff_t>(tx_offset_ + n), frame + 1);
    tx_offset_ += n;
    tx_sn_ = static_cast<uint8_t>((tx_sn_ + 1) & 0x0F);
    std::weak_ptr<IsoTpEndpoint> self = weak_from_this();
    if (faulty && tx_fault_->kind == IsoTpFault::Kind::DropConsecutive) {
        // Left out: the sender carries on as if it had gone.
        on_consecutive_sent(t_ns);
        return;
    }
    send_frame(frame, static_cast<uint8_t>(1 + n), tx_.pad, t_ns, [self](uint64_t t) {
        if (auto s = self.lock())
            s->on_consecutive_sent(t);
    });
}

void IsoTpEndpoint::on_consecutive_sent(uint64_t t_ns) {
    if (tx_offset_ >= tx_.payload.size()) {
        finish_tx(Outcome::Sent, t_ns);
        return;
    }
    if (tx_bs_ != 0 && --block_left_ == 0) {
        wait_flow_control(t_ns);
        return;
    }
    std::weak_ptr<IsoTpEndpoint> self = weak_from_this();
    const uint64_t gap = bus_.paced() ? tx_st_ns_ : 0;
    give_up_unless(bus_.at(t_ns + gap,
                           [self](uint64_t t) {
                               if (auto s = self.lock())
                                   s->send_consecutive(t);
                           }),
                   t_ns);
}

void IsoTpEndpoint::finish_tx(Outcome outcome, uint64_t t_ns) {
    // The callback may queue the next message: it runs once this one is out of the way.
    Done done = std::move(tx_.done);
    tx_active_ = false;
    if (done)
        done(outcome, t_ns);
    if (!tx_active_)
        start_next(t_ns);
}

void IsoTpEndpoint::send_flow_control(uint64_t t_ns) {
    const uint8_t frame[3] = {0x30, params_.block_size, params_.st_min};
    send_frame(frame, 3, params_.pad_flow_control, t_ns, {});
}

void IsoTpEndpoint::answer_first_frame(uint64_t t_ns) {
    const IsoTpFault* f = take_fault(true);
    if (!f) {
        send_flow_control(t_ns);
        return;
    }
    const uint32_t generation = rx_generation_;
    std::weak_ptr<IsoTpEndpoint> self = weak_from_this();
    switch (f->kind) {
    case IsoTpFault::Kind::Overflow: {
        const uint8_t frame[3] = {0x32, 0x00, 0x00};
        rx_active_ = false;
        rx_.clear();
        send_frame(frame, 3, params_.pad_flow_control, t_ns, {});
        return;
    }
    case IsoTpFault::Kind::LateFlowControl:
        bus_.at(t_ns + uint64_t{f->delay_ms} * 1000000u, [self, generation](uint64_t t) {
            auto s = self.lock();
            if (!s || !s->rx_active_ || s->rx_generation_ != generation)
                return;
            s->rx_last_ns_ = t;
            s->send_flow_control(t);
        });
        return;
    default:
        send_waits(f->waits, f->wait_ms, generation, t_ns);
        return;
    }
}

void IsoTpEndpoint::send_waits(uint32_t left, uint32_t wait_ms, uint32_t generation,
                               uint64_t t_ns) {
    if (!rx_active_ || rx_generation_ != generation)
        return;
    rx_last_ns_ = t_ns;
    if (left == 0) {
        send_flow_control(t_ns);
        return;
    }
    const uint8_t frame[3] = {0x31, 0x00, 0x00};
    send_frame(frame, 3, params_.pad_flow_control, t_ns, {});
    std::weak_ptr<IsoTpEndpoint> self = weak_from_this();
    bus_.at(t_ns + uint64_t{wait_ms} * 1000000u, [self, left, wait_ms, generation](uint64_t t) {
        if (auto s = self.lock())
            s->send_waits(left - 1, wait_ms, generation, t);
    });
}

void IsoTpEndpoint::on_frame(const CanFrame& frame, uint64_t t_ns) {
    if (frame.dlc == 0)
        return;
    const uint8_t type = frame.data[0] >> 4;
    switch (type) {
    case 0: {
        std::optional<Bytes> payload = single_frame_payload(frame);
        if (!payload)
            return;
        rx_active_ = false; // a new message ends one that was being received
        if (events_.message)
            events_.message(std::move(*payload), t_ns, frame);
        return;
    }
    case 1: {
        if (frame.dlc < 8)
            return;
        const size_t length = (static_cast<size_t>(frame.data[0] & 0x0F) << 8) | frame.data[1];
        if (length < 8)
            return;
        rx_active_ = true;
        ++rx_generation_;
        rx_first_ = frame;
        rx_length_ = length;
        rx_.assign(frame.data + 2, frame.data + 8);
        rx_sn_ = 1;
        rx_block_count_ = 0;
        rx_last_ns_ = t_ns;
        if (events_.first_frame)
            events_.first_frame(static_cast<uint32_t>(length), t_ns, frame);
        answer_first_frame(t_ns);
        return;
    }
    case 2: {
        if (!rx_active_)
            return;
        if (t_ns > rx_last_ns_ + kConsecutiveTimeoutNs) {
            rx_active_ = false; // N_Cr ran out before this frame: the reception is aborted
            rx_.clear();
            return;
        }
        rx_last_ns_ = t_ns;
        if ((frame.data[0] & 0x0F) != rx_sn_) {
            rx_active_ = false; // out of sequence: the message is lost
            return;
        }
        const size_t n = std::min<size_t>({7, rx_length_ - rx_.size(), size_t(frame.dlc - 1)});
        rx_.insert(rx_.end(), frame.data + 1, frame.data + 1 + n);
        rx_sn_ = static_cast<uint8_t>((rx_sn_ + 1) & 0x0F);
        if (rx_.size() >= rx_length_) {
            rx_active_ = false;
            if (events_.message)
                events_.message(std::move(rx_), t_ns, rx_first_);
            rx_.clear();
            return;
        }
        if (params_.block_size != 0 && ++rx_block_count_ == params_.block_size) {
            rx_block_count_ = 0;
            send_flow_control(t_ns);
        }
        return;
    }
    case 3: {
        if (!waiting_fc_ || frame.dlc < 3)
            return;
        const uint8_t status = frame.data[0] & 0x0F;
        if (status == 1 && ++fc_waits_ <= kMaxFlowControlWaits) { // a new flow control follows
            wait_flow_control(t_ns);
            return;
        }
        waiting_fc_ = false;
        if (status != 0) { // overflow, reserved or waited too long: the message is given up
            finish_tx(Outcome::Refused, t_ns);
            return;
        }
        tx_bs_ = params_.block_size_tx ? *params_.block_size_tx : frame.data[1];
        tx_st_ns_ = st_min_ns(params_.st_min_tx ? *params_.st_min_tx : frame.data[2]);
        block_left_ = tx_bs_;
        send_consecutive(t_ns);
        return;
    }
    default:
        return;
    }
}

} // namespace sim
