// A simulated ECU on the CAN bus: its own ISO 15765-2 transport on its request and response
// identifiers (and single-frame requests on its functional identifier) in front of its
// diagnostic server.
#pragma once

#include "sim/bus/can_bus.h"
#include "sim/bus/isotp.h"
#include "sim/ecu/diag_server.h"

#include <memory>

namespace sim {

class EcuNode {
public:
    EcuNode(CanBus& bus, EcuConfig config, const LiveData* live);
    ~EcuNode();
    EcuNode(const EcuNode&) = delete;
    EcuNode& operator=(const EcuNode&) = delete;

    DiagServer& server() { return server_; }
    // The bus was cleared: a transfer under way will get no further event.
    void reset_transport() { link_->reset(); }

private:
    void on_frame(const CanFrame& frame, uint64_t t_ns);
    void on_request(const Bytes& request, uint64_t t_ns, bool functional);

    CanBus& bus_;
    int node_ = 0;
    DiagServer server_;
    std::shared_ptr<IsoTpEndpoint> link_;
};

} // namespace sim
