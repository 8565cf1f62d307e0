// The simulated VCI's command handlers: each command of the link protocol gets the answer a
// working device gives (same function code, status at offset 8, the firmware value for
// 0x0345, the IoctlID at offset 12 of ioctl answers, one answer per write batch, given once
// the batch's last frame is on the bus). The device
// keeps the channels, their configuration, filters and periodic messages; the vehicle behind
// it (sim/vehicle/vehicle.h) turns them into received messages.
#pragma once

#include "sim/message/message.h"
#include "sim/vehicle/vehicle.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

struct DeviceSettings {
    uint32_t firmware_version = 0x00000101; // the u32 of the 0x0345 answer
    uint32_t vbatt_mv = 12600;              // READ_VBATT
    VehicleSettings vehicle;
};

class Device {
public:
    explicit Device(DeviceSettings settings);

    struct Reply {
        // false for a write that is not the last of its batch, and for a last one whose
        // messages are still on their way: its answer comes from run_bus() or poll().
        bool answer_due = false;
        Bytes answer;
        bool malformed = false; // length field, size or checksum did not match
    };
    Reply handle(const uint8_t* command, size_t len, uint64_t now_ms);

    // What the bus carried for the commands handled so far, in order: 0x1004 records (a
    // write's TxDone and loopback copy, the ECUs' answers) and the answers of write batches
    // whose last frame went out. Its owner runs this after sending handle()'s answer.
    std::vector<Bytes> run_bus(uint64_t now_ms);
    // The same, with what is due by now_ms without a command (periodic messages, flood).
    std::vector<Bytes> poll(uint64_t now_ms);
    // When poll() next has something to send, or UINT64_MAX.
    uint64_t next_due_ms() const;

    // A new host connection: everything the last one set up is forgotten.
    void reset();

    // The channel key named last by a command (0 when none): the ioctl command does not carry
    // its channel and acts on it.
    uint32_t current_channel_key() const { return vehicle_.current_key(); }
    Vehicle& vehicle() { return vehicle_; }

private:
    // The write commands of one batch: answered with the first failure once none is on its
    // way any more.
    struct WriteBatch {
        uint32_t status = 0;
        uint32_t on_the_way = 0;
        bool complete = false; // its last command came
    };
    Bytes handle_ioctl(const uint8_t* cmd, size_t len, uint64_t now_ms);
    void handle_write(const uint8_t* cmd, size_t len, uint64_t now_ms, Reply* reply);
    void on_batch_message(WriteBatch& batch, uint32_t status, uint64_t t_ns);

    DeviceSettings settings_;
    Vehicle vehicle_;
    std::shared_ptr<WriteBatch> batch_; // the batch whose last command has not come yet
    uint32_t prog_voltage_mv_ = 0;
};

} // namespace sim
