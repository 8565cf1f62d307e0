#include "sim/ecu/ecu_node.h"

namespace sim {

EcuNode::EcuNode(CanBus& bus, EcuConfig config, const LiveData* live)
    : bus_(bus), server_(std::move(config), live) {
    node_ = bus_.attach([this](const CanFrame& f, uint64_t t) { on_frame(f, t); });
    const EcuConfig& c = server_.config();
    IsoTpParams p;
    p.tx_id = c.response_id;
    p.extended = c.extended;
    p.pad_flow_control = true;
    p.pad_byte = c.pad_byte;
    p.block_size = c.block_size;
    p.st_min = c.st_min;
    p.faults = c.isotp_faults;
    IsoTpEndpoint::Events events;
    events.message = [this](Bytes request, uint64_t t, const CanFrame&) {
        on_request(request, t, false);
    };
    link_ = std::make_shared<IsoTpEndpoint>(bus_, node_, p, events);
}

EcuNode::~EcuNode() {
    bus_.detach(node_);
}

void EcuNode::on_frame(const CanFrame& frame, uint64_t t_ns) {
    const EcuConfig& c = server_.config();
    if (frame.extended != c.extended)
        return;
    if (frame.id == c.request_id) {
        link_->on_frame(frame, t_ns);
    } else if (c.functional_id != 0 && frame.id == c.functional_id) {
        if (std::optional<Bytes> request = IsoTpEndpoint::single_frame_payload(frame))
            on_request(*request, t_ns, true);
    }
}

void EcuNode::on_request(const Bytes& request, uint64_t t_ns, bool functional) {
    for (DiagServer::Answer& a : server_.handle(request, t_ns / 1000000, functional)) {
        const uint64_t at = t_ns + a.delay_ms * 1000000ull;
        if (a.delay_ms == 0) {
            link_->send(std::move(a.payload), at, true);
            continue;
        }
        std::weak_ptr<IsoTpEndpoint> link = link_;
        bus_.at(at, [link, payload = std::move(a.payload)](uint64_t t) {
            if (auto l = link.lock())
                l->send(payload, t, true);
        });
    }
}

} // namespace sim
