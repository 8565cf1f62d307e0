// One end of an ISO 15765-2 connection on the simulated bus: it segments what it sends
// (single frame, or first frame, then consecutive frames as the receiver's flow control
// says) and reassembles what it receives, answering first frames with its own flow control.
// The ECUs and the VCI's ISO 15765 channels both use it.
#pragma once

#include "sim/bus/can_bus.h"
#include "sim/bus/isotp_fault.h"
#include "sim/message/message.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sim {

struct IsoTpParams {
    uint32_t tx_id = 0; // where our frames (and our flow control) go
    bool extended = false;
    bool pad_flow_control = true; // our flow-control frames padded to 8 bytes
    uint8_t pad_byte = 0x00;
    uint8_t block_size = 0; // announced in our flow control
    uint8_t st_min = 0;
    // When set, used instead of what the receiver's flow control says.
    std::optional<uint8_t> block_size_tx;
    std::optional<uint8_t> st_min_tx;
    std::vector<IsoTpFault> faults; // scripted misbehaviour, the first that applies
};

// STmin as a time: 0x00-0x7F milliseconds, 0xF1-0xF9 hundreds of microseconds; reserved
// values count as the longest, 127 ms.
uint64_t st_min_ns(uint8_t st_min);

class IsoTpEndpoint : public std::enable_shared_from_this<IsoTpEndpoint> {
public:
    struct Events {
        // from: the frame that began the message (a mask may let several identifiers in).
        std::function<void(Bytes payload, uint64_t t_ns, const CanFrame& from)> message;
        std::function<void(uint32_t length, uint64_t t_ns, const CanFrame& from)> first_frame;
    };
    // How a message we sent ended.
    enum class Outcome { Sent, NoFlowControl, Refused, Lost };
    // Runs once when the message's last frame is on the bus, or when it is given up (not
    // when reset() forgets it).
    using Done = std::function<void(Outcome, uint64_t t_ns)>;
    static constexpr size_t kMaxQueued = 64;
    static constexpr size_t kMaxPayload = 4095;
    static constexpr uint64_t kFlowControlTimeoutNs = 1000000000ull; // N_Bs
    static constexpr uint32_t kMaxFlowControlWaits = 10; // WAIT frames taken for one message
    static constexpr uint64_t kConsecutiveTimeoutNs = 1000000000ull; // N_Cr

    IsoTpEndpoint(CanBus& bus, int node, IsoTpParams params, Events events);

    IsoTpParams& params() { return params_; }
    // Queues a message; false when it is empty, too long or the queue is full.
    bool send(Bytes payload, uint64_t t_ns, bool pad, Done done = {});
    // A frame from the bus for this end (its receive identifier).
    void on_frame(const CanFrame& frame, uint64_t t_ns);
    bool busy() const { return tx_active_ || !tx_queue_.empty(); }
    // Forgets what was being sent and received: the bus that would have carried it on was
    // cleared, so no event of it will come.
    void reset();

    // The payload of a single frame, if frame is one.
    static std::optional<Bytes> single_frame_payload(const CanFrame& frame);

private:
    struct Pending {
        Bytes payload;
        bool pad;
        Done done;
    };
    void start_next(uint64_t t_ns);
    void send_frame(const uint8_t* bytes, uint8_t n, bool pad, uint64_t t_ns,
                    std::function<void(uint64_t)> done);
    void send_consecutive(uint64_t t_ns);
    void on_consecutive_sent(uint64_t t_ns);
    void wait_flow_control(uint64_t t_ns);
    void send_flow_control(uint64_t t_ns);
    // The flow control for a first frame just received, as the scripted faults have it.
    void answer_first_frame(uint64_t t_ns);
    void send_waits(uint32_t left, uint32_t wait_ms, uint32_t generation, uint64_t t_ns);
    // The first scripted fault of this side that still applies, used up once.
    const IsoTpFault* take_fault(bool receive);
    // The message ends (sent or given up) and the next one goes.
    void finish_tx(Outcome outcome, uint64_t t_ns);
    // A frame or timer the bus would not take: the message cannot go on, the next one goes.
    void give_up_unless(bool taken, uint64_t t_ns);

    CanBus& bus_;
    int node_;
    IsoTpParams params_;
    Events events_;

    std::deque<Pending> tx_queue_;
    bool tx_active_ = false;
    Pending tx_;
    size_t tx_offset_ = 0;
    uint8_t tx_sn_ = 0;
    bool waiting_fc_ = false;
    uint32_t fc_wait_generation_ = 0;
    uint32_t fc_waits_ = 0;
    uint32_t block_left_ = 0;
    uint8_t tx_bs_ = 0;
    uint64_t tx_st_ns_ = 0;
    const IsoTpFault* tx_fault_ = nullptr; // of the message being sent
    uint32_t tx_cf_ = 0;                   // consecutive frames of it so far
    std::vector<uint32_t> fault_uses_;

    bool rx_active_ = false;
    CanFrame rx_first_;
    Bytes rx_;
    size_t rx_length_ = 0;
    uint8_t rx_sn_ = 0;
    uint32_t rx_block_count_ = 0;
    uint64_t rx_last_ns_ = 0;    // our last frame of the reception, or the sender's
    uint32_t rx_generation_ = 0; // a late flow control belongs to this reception only
};

} // namespace sim
