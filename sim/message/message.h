// The VCI messages the simulator builds and reads: answers, received-message records and the
// PASSTHRU_MSG-shaped messages inside commands. All integers little-endian, byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

// Function codes of the link protocol.
enum : uint16_t {
    kFnFirmware = 0x0345,
    kFnOpen = 0x1000,
    kFnClose = 0x1001,
    kFnConnect = 0x1002,
    kFnDisconnect = 0x1003,
    kFnRxMessage = 0x1004,
    kFnWrite = 0x1005,
    kFnStartPeriodic = 0x1006,
    kFnStopPeriodic = 0x1007,
    kFnStartFilter = 0x1008,
    kFnStopFilter = 0x1009,
    kFnProgVoltage = 0x100A,
    kFnIoctl = 0x100D,
};

inline constexpr uint32_t kMarkerTimestamp = 255;
inline constexpr size_t kMsgHeaderSize = 24;  // ProtocolID .. ExtraDataIndex
inline constexpr size_t kRxRecordHeader = 36; // command header, value, then the message header
inline constexpr size_t kMaxMessageSize = 4508;
inline constexpr size_t kMaxRxData = kMaxMessageSize - kRxRecordHeader;

uint16_t read_u16(const uint8_t* p);
uint32_t read_u32(const uint8_t* p);
void append_u16(Bytes& out, uint16_t v);
void append_u32(Bytes& out, uint32_t v);
// Big-endian fields of n bytes (at most 8), as CAN identifiers and UDS parameters are written.
uint64_t read_be(const uint8_t* p, size_t n);
void append_be(Bytes& out, uint64_t v, size_t n);

// A vehicle message as J2534 carries it: ProtocolID (channel byte included where the wire
// has it), RxStatus, TxFlags, Timestamp, ExtraDataIndex and the data bytes.
struct VehicleMsg {
    uint32_t protocol = 0;
    uint32_t rx_status = 0;
    uint32_t tx_flags = 0;
    uint32_t timestamp = 0;
    uint32_t extra_index = 0;
    Bytes data;
};

// ExtraDataIndex as received messages carry it: the DataSize, 0 for an indication.
void set_extra_data_index(VehicleMsg& msg);

// Reads a 24-byte header and its data from p[0..len). Returns the bytes used, or 0 when the
// header or the data it announces does not fit.
size_t parse_vehicle_msg(const uint8_t* p, size_t len, VehicleMsg* out);
// Appends the 24-byte header (DataSize from data) and the data.
void append_vehicle_msg(Bytes& out, const VehicleMsg& msg);

// Starts a message: length and checksum are filled in by finish_message.
Bytes begin_message(uint16_t code);
// Writes the total length and the command checksum. Returns the message.
Bytes& finish_message(Bytes& msg);

// An answer: header with `code`, the status at offset 8, then `results`.
Bytes make_answer(uint16_t code, uint32_t status, const Bytes& results = {});
// A received-message record (code 0x1004) for a channel key; data is cut at what one
// record can carry.
Bytes make_rx_record(uint32_t channel_key, const VehicleMsg& msg);
// A marker record: Timestamp 255, no data.
Bytes make_marker_record(uint32_t channel_key);

} // namespace sim
