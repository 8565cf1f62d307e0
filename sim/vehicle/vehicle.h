// The vehicle behind the simulated VCI: its channels with their configuration, filters and
// periodic messages, the CAN bus and K-line they attach to, and the ECUs on them. CAN and
// ISO 15765 channels put frames on the bus (an ISO 15765 channel segments through its
// flow-control filters) and see the bus's frames; K-line channels talk to the K-line ECU
// after an initialisation. Everything the vehicle sends reaches the host as 0x1004 records
// (channel key at offset 12, then the message), each when the bus has carried it; a message
// sent is followed by its TxDone (ISO 15765) and its loopback copy once its last frame is out.
#pragma once

#include "sim/bus/can_bus.h"
#include "sim/bus/capture.h"
#include "sim/bus/isotp.h"
#include "sim/bus/replay.h"
#include "sim/ecu/ecu_config.h"
#include "sim/ecu/ecu_node.h"
#include "sim/ecu/kline.h"
#include "sim/message/message.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// The built-in vehicle.
VehicleConfig default_vehicle_config();

struct VehicleSettings {
    std::string vin = "1TAVJ2534SIM00001"; // 17 characters
    uint32_t engine_rpm = 800;
    int32_t coolant_celsius = 85;
    // Flood mode: every message written is sent back this many times per second (0: off),
    // as received messages, until the channel is disconnected.
    uint32_t flood_per_second = 0;
    // Frames take their time on the bus (its bit rate, stuff bits included); off, the
    // vehicle answers as fast as it can.
    bool bus_timing = false;
    // The ECUs and buses (sim/vehicle/vehicle_default.json when not given).
    VehicleConfig config = default_vehicle_config();
    // Every frame on the bus also goes to each of these, stamped with bus time under
    // bus_timing and with the monotonic clock otherwise.
    std::vector<std::shared_ptr<Capture>> captures;
    // Played onto the bus from a host's first pass or flow-control filter on (before it a
    // channel receives nothing), once per host connection.
    std::shared_ptr<const Recording> replay;
};

struct Filter {
    uint32_t type = 0;
    VehicleMsg mask, pattern, flow_control;
    std::shared_ptr<IsoTpEndpoint> isotp; // FLOW_CONTROL filters on ISO 15765
};

struct Periodic {
    uint32_t interval_ms = 0;
    VehicleMsg msg;
    uint64_t next_ms = 0;
};

struct Channel {
    uint32_t key = 0; // (ChannelID << 24) | ProtocolID
    uint32_t flags = 0;
    uint32_t baud = 0;
    std::map<uint32_t, uint32_t> config;   // SET_CONFIG values by parameter
    std::map<uint32_t, Filter> filters;    // by FilterID
    std::map<uint32_t, Periodic> periodic; // by MsgID
    std::vector<VehicleMsg> flood;         // the last messages written, sent back in flood mode
    size_t flood_next = 0;
    uint64_t next_flood_ms = 0;
    int bus_node = 0; // its attachment to the CAN bus (0: none)
    KLineEcu::Mode kline = KLineEcu::Mode::None;

    uint32_t protocol() const { return key & 0x00FFFFFFu; }
    uint32_t channel_id() const { return key >> 24; }
};

class Vehicle {
public:
    explicit Vehicle(VehicleSettings settings);
    ~Vehicle();
    Vehicle(const Vehicle&) = delete;
    Vehicle& operator=(const Vehicle&) = delete;
    const VehicleSettings& settings() const { return settings_; }
    void set_flood_per_second(uint32_t rate) { settings_.flood_per_second = rate; }

    void reset();

    uint32_t connect(uint32_t key, uint32_t flags, uint32_t baud);
    // field: a connected channel key or a ChannelID 1-10 closes exactly that channel; 0 (a
    // host that sends no channel) closes the only open channel, or with several the channel
    // named last (ERR_INVALID_CHANNEL_ID when that one is gone).
    uint32_t disconnect(uint32_t field);

    // How a message sent ended: kOk once its last frame is on the bus, else why it was given
    // up; t_ns is that bus time.
    using Sent = std::function<void(uint32_t status, uint64_t t_ns)>;
    // Sends one message on its channel (ChannelID in the top byte of ProtocolID). A refusal
    // is returned at once; on 0 sent runs once the bus has carried the message (at once
    // where no bus times it), unless a reset forgets the bus first.
    uint32_t write(const VehicleMsg& msg, uint64_t now_ms, Sent sent);
    // Queues a device message (a write's answer) for the host at bus time t_ns, behind the
    // records due by then.
    void emit_message(Bytes message, uint64_t t_ns);

    uint32_t start_periodic(uint32_t channel_id, uint32_t msg_id, uint32_t interval_ms,
                            const VehicleMsg* msg, uint64_t now_ms);
    uint32_t stop_periodic(uint32_t channel_id, uint32_t msg_id);
    uint32_t start_filter(uint32_t channel_id, uint32_t type, uint32_t filter_id,
                          const std::vector<VehicleMsg>& msgs);
    uint32_t stop_filter(uint32_t channel_id, uint32_t filter_id);
    // CLEAR_MSG_FILTERS / CLEAR_PERIODIC_MSGS on the current channel.
    void clear_filters();
    void clear_periodic();

    // GET_CONFIG / SET_CONFIG on the current channel.
    uint32_t get_config(uint32_t parameter, uint32_t* value) const;
    uint32_t set_config(uint32_t parameter, uint32_t value);

    // K-line initialisation on the current channel.
    uint32_t five_baud_init(const Bytes& address, Bytes* key_bytes);
    uint32_t fast_init(const VehicleMsg& request, VehicleMsg* response);

    std::vector<Bytes> poll(uint64_t now_ms);
    uint64_t next_due_ms() const;
    // Runs the bus up to now and moves the records that are due into out: what the commands
    // since the last run queued (a write's transfer and its answer, an ECU's answer).
    void run_bus(uint64_t now_ms, std::vector<Bytes>* out);

    uint32_t current_key() const { return current_key_; }
    // The channel an ioctl acts on, as far as the device can tell (the ioctl command names
    // none): the only one open, else the one named last; nullptr when neither.
    const Channel* ioctl_channel() const;
    // Makes the channel with this ChannelID the current one (when it exists).
    void name_channel(uint32_t channel_id);
    const Channel* channel(uint32_t channel_id) const;

    // The ECU with this request identifier, for tests (nullptr when none).
    EcuNode* ecu(uint32_t request_id);

private:
    Channel* find(uint32_t channel_id);
    void drop_channel(Channel& ch);
    bool passes(const Channel& ch, const VehicleMsg& msg) const;
    uint32_t check_can_message(const Channel& ch, const VehicleMsg& msg) const;
    uint32_t send_on_bus(Channel& ch, const VehicleMsg& msg, uint64_t now_ms, Sent sent);
    // A single frame straight onto the bus: ISO 15765 needs no flow-control filter for it.
    uint32_t send_single_frame(Channel& ch, const VehicleMsg& msg, uint64_t now_ns, Sent sent);
    // write() without naming the channel: also what periodic messages go out by.
    uint32_t transmit(Channel& ch, const VehicleMsg& msg, uint64_t now_ms, Sent sent);
    // What the host hears of a message of its own once it is on the bus: the TxDone
    // indication (ISO 15765), then the loopback copy when LOOPBACK is on.
    void on_sent(uint32_t key, const VehicleMsg& msg, uint64_t t_ns);
    void on_bus_frame(uint32_t channel_id, const CanFrame& frame, uint64_t t_ns);
    void start_isotp(Channel& ch, Filter& f);
    void apply_isotp_config(const Channel& ch, Filter& f) const;
    // A record for the host once the bus time t_ns is reached.
    void emit(uint32_t key, VehicleMsg msg, uint64_t t_ns);
    // Delivers a message the vehicle sends on ch: filters decide, then it becomes a record.
    void deliver(const Channel& ch, VehicleMsg msg, uint64_t now_ms, std::vector<Bytes>* out);
    void capture(const CanFrame& frame, uint64_t end_ns);
    // Puts the recording's frames that are due by now_ns on the bus.
    void feed_replay(uint64_t now_ns);
    // Puts the ECUs' own periodic frames that are due by now_ms on the bus.
    void feed_ecu_frames(uint64_t now_ms);

    VehicleSettings settings_;
    LiveData live_;
    CanBus bus_;
    std::vector<std::unique_ptr<EcuNode>> ecus_;
    KLineEcu kline_;
    std::map<uint32_t, Channel> channels_;       // by ChannelID
    std::multimap<uint64_t, Bytes> due_records_; // by bus time in ns
    uint32_t current_key_ = 0;
    uint64_t capture_epoch_ns_ = 0; // wall clock when the bus time was 0
    std::chrono::steady_clock::time_point capture_t0_;
    std::unique_ptr<Replay> replay_;
    // The recording's and the ECUs' periodic frames go out from here.
    int traffic_node_ = 0;
    struct EcuFrame {
        const PeriodicFrame* frame;
        uint64_t next_ms;
        uint8_t counter;
    };
    std::vector<EcuFrame> ecu_frames_;
    bool replay_due_ = false;     // a host's first filter is set: start at the next run
    bool replay_started_ = false; // for this host
};

} // namespace sim
