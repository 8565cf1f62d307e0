// The simulated VCI's command handlers: each command of the link protocol gets the answer a
// working device gives (same function code, status at offset 8, the firmware value for
// 0x0345, the IoctlID at offset 12 of ioctl answers, one answer per write batch). The device
// keeps the channels, their configuration, filters and periodic messages; the vehicle behind
// it (sim/vehicle/vehicle.h) turns them into received messages.
#pragma once

#include "sim/message/message.h"
#include "sim/vehicle/vehicle.h"

#include <cstdint>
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
        bool answer_due = false; // false for a write that is not the last of its batch
        Bytes answer;
        // Vehicle messages the command caused (loopback, ECU answers), each a 0x1004 record
        // to send after the answer.
        std::vector<Bytes> records;
        bool malformed = false; // length field, size or checksum did not match
    };
    Reply handle(const uint8_t* command, size_t len, uint64_t now_ms);

    // What the bus carried for the commands handled so far (a write's transfer, the ECUs'
    // answers): handle() answers a write once its message is queued, and its owner runs this
    // after sending the answer.
    std::vector<Bytes> run_bus(uint64_t now_ms);
    // Records that are due by now_ms without a command (periodic messages, flood).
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
    Bytes handle_ioctl(const uint8_t* cmd, size_t len, uint64_t now_ms, Reply* reply);

    DeviceSettings settings_;
    Vehicle vehicle_;
    uint32_t batch_status_ = 0;
    uint32_t prog_voltage_mv_ = 0;
};

} // namespace sim
