// The vehicle behind the simulated VCI: its channels with their configuration, filters and
// periodic messages, and the ECUs that answer on them. Everything the vehicle sends reaches
// the host as 0x1004 records (channel key at offset 12, then the message).
#pragma once

#include "sim/message.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct VehicleSettings {
    std::string vin = "1TAVJ2534SIM00001"; // 17 characters
    uint32_t engine_rpm = 800;
    int32_t coolant_celsius = 85;
    // Flood mode: every message written is sent back this many times per second (0: off),
    // as received messages, until the channel is disconnected.
    uint32_t flood_per_second = 0;
};

struct Filter {
    uint32_t type = 0;
    VehicleMsg mask, pattern, flow_control;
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

    uint32_t protocol() const { return key & 0x00FFFFFFu; }
    uint32_t channel_id() const { return key >> 24; }
};

class Vehicle {
public:
    explicit Vehicle(VehicleSettings settings);
    const VehicleSettings& settings() const { return settings_; }
    void set_flood_per_second(uint32_t rate) { settings_.flood_per_second = rate; }

    void reset();

    uint32_t connect(uint32_t key, uint32_t flags, uint32_t baud);
    // field: a connected channel key or a ChannelID 1-10 closes exactly that channel; 0 (a
    // host that sends no channel) closes the only open channel, and is refused with
    // ERR_INVALID_CHANNEL_ID when several are open.
    uint32_t disconnect(uint32_t field);

    // Sends one message on its channel (ChannelID in the top byte of ProtocolID). Received
    // messages it causes (loopback, ECU answers) are appended to out as records.
    uint32_t write(const VehicleMsg& msg, uint64_t now_ms, std::vector<Bytes>* out);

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

    uint32_t current_key() const { return current_key_; }
    // Makes the channel with this ChannelID the current one (when it exists).
    void name_channel(uint32_t channel_id);
    const Channel* channel(uint32_t channel_id) const;

private:
    Channel* find(uint32_t channel_id);
    // Delivers a message the vehicle sends on ch: filters decide, then it becomes a record.
    void deliver(const Channel& ch, VehicleMsg msg, uint64_t now_ms, std::vector<Bytes>* out);
    void ecu_answers(const Channel& ch, const VehicleMsg& msg, uint64_t now_ms,
                     std::vector<Bytes>* out);

    VehicleSettings settings_;
    std::map<uint32_t, Channel> channels_; // by ChannelID
    uint32_t current_key_ = 0;
};

} // namespace sim
