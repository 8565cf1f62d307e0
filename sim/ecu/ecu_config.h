// What a simulated vehicle is made of: its buses and ECUs with their identifiers, data,
// trouble codes, security constant and timings. sim/vehicle/vehicle_file.h reads it from JSON; the
// built-in vehicle is sim/vehicle/vehicle_default.json.
#pragma once

#include "sim/bus/isotp_fault.h"
#include "sim/message/message.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct DataIdentifier {
    uint16_t id = 0;
    Bytes value;
    bool writable = false; // in the extended session, with a value of the same length
    // The sessions it may be read or written in (empty: reads in any, writes in extended).
    std::vector<uint8_t> read_sessions;
    std::vector<uint8_t> write_sessions;
    // The SecurityAccess level (its seed sub-function) a read or write needs (0: none).
    uint8_t read_security = 0;
    uint8_t write_security = 0;
};

inline constexpr size_t kMaxDidSessions = 8;

struct TroubleCode {
    uint32_t code = 0;  // the 3-byte UDS form: the 2-byte OBD code, then the failure type
    uint8_t status = 0; // ISO 14229 status bits: 0x04 pending, 0x08 confirmed, 0x80 MIL
};

struct EcuTimings {
    uint32_t p2_ms = 50;        // announced in the session answer
    uint32_t p2_star_ms = 5000; // announced in the session answer; response-pending period
    uint32_t s3_ms = 5000;      // a non-default session ends this long after the last request
    uint32_t erase_ms = 2000;   // how long the erase routine keeps answering "pending"
    uint32_t security_delay_ms = 10000; // after three wrong keys
    uint32_t boot_ms = 0;               // after ECUReset's answer the ECU is silent this long
};

// A frame the ECU sends on its own every period, talked to or not (a living bus).
struct PeriodicFrame {
    uint32_t id = 0;
    bool extended = false;
    uint32_t period_ms = 100;
    Bytes data;            // 0 to 8 bytes
    int counter_byte = -1; // this byte counts up by one with every frame (-1: none)
    int rpm_byte = -1;     // the engine speed in quarters of rpm, big-endian, here and next
};

inline constexpr size_t kMaxPeriodicFrames = 16; // per ECU

// A scripted misbehaviour for the requests of one service (and, when given, one sub-function
// or DID): a negative answer instead of the service's, response-pending answers before the
// final one, a delay, or silence; for every such request or the next `count`.
struct ServiceFault {
    uint8_t service = 0;
    int sub_function = -1; // without the suppress bit (-1: any)
    int did = -1;          // the 2 bytes after the service (-1: any)
    uint8_t nrc = 0;       // 0: the service answers as it would
    uint32_t pending = 0;  // response-pending answers first, every P2*/2
    uint32_t delay_ms = 0; // every answer this much later
    bool no_answer = false;
    uint32_t count = 0; // 0: always
};

inline constexpr size_t kMaxServiceFaults = 32; // per ECU

// A SecurityAccess level beyond level 1 (whose constant is security_constant): its seed
// sub-function (odd, 3 to 0x41; the key is the next one) and the constant of its key.
struct SecurityLevel {
    uint8_t level = 0;
    uint32_t constant = 0;
};

inline constexpr size_t kMaxSecurityLevels = 8; // per ECU, beside level 1

// A RoutineControl routine of the vehicle file: what its start, stop and request-results
// answers carry after the routine identifier. Stop and results are optional sub-functions.
struct Routine {
    uint16_t id = 0;
    Bytes start;
    bool has_stop = false;
    Bytes stop;
    bool has_results = false;
    Bytes results;
};

inline constexpr size_t kMaxRoutines = 16;      // per ECU
inline constexpr size_t kMaxRoutineRecord = 64; // bytes of one answer's record

// An InputOutputControlByIdentifier (0x2F) DID: its value while the ECU controls it, and the
// level (0: none) a tester must unlock to take it over.
struct IoControl {
    uint16_t id = 0;
    Bytes value; // 1 to 32 bytes
    uint8_t security = 0;
};

inline constexpr size_t kMaxIoControls = 16; // per ECU

// A memory region ReadMemoryByAddress (0x23) reads and, when writable, WriteMemoryByAddress
// (0x3D) writes; the sessions and SecurityAccess levels as for DIDs (empty, 0: any, none).
struct MemoryRegion {
    uint32_t start = 0;
    Bytes data; // its bytes now: its length
    bool writable = false;
    std::vector<uint8_t> read_sessions;
    std::vector<uint8_t> write_sessions;
    uint8_t read_security = 0;
    uint8_t write_security = 0;
};

inline constexpr size_t kMaxMemoryRegions = 16;             // per ECU
inline constexpr size_t kMaxMemoryRegionSize = 1u << 20;    // bytes of one region
inline constexpr size_t kMaxVehicleMemoryBytes = 16u << 20; // of all regions of a vehicle

struct EcuConfig {
    std::string name;
    uint32_t request_id = 0;
    uint32_t response_id = 0;
    uint32_t functional_id = 0; // 0: none
    bool extended = false;      // 29-bit identifiers
    uint8_t block_size = 0;     // in its flow control
    uint8_t st_min = 0;
    uint8_t pad_byte = 0xAA; // its frames are padded to 8 bytes with this
    uint32_t security_constant = 0;
    EcuTimings timings;
    uint32_t memory_size = 0;           // bytes a download may write (0: no programming)
    uint16_t max_block_length = 0x0FFF; // announced in the download answer
    std::vector<DataIdentifier> dids;
    std::vector<TroubleCode> dtcs;
    std::vector<uint8_t> obd_pids; // mode 01 PIDs it answers (empty: no OBD-II)
    bool obd_vin = false;          // answers mode 09 PID 02
    std::string calibration_id;    // mode 09 PID 04 (empty: none)
    Bytes cvn;                     // mode 09 PID 06 (4 bytes; empty: none)
    std::vector<PeriodicFrame> periodic;
    std::vector<ServiceFault> faults;
    std::vector<SecurityLevel> security_levels;
    std::vector<IsoTpFault> isotp_faults;
    std::vector<Routine> routines;
    std::vector<IoControl> io_controls;
    std::vector<MemoryRegion> memory; // none overlapping
};

struct KLineConfig {
    uint8_t address = 0x33;     // the 5-baud and fast-init target address
    uint8_t ecu_address = 0x10; // the source address of its answers
    std::vector<TroubleCode> dtcs;
};

struct VehicleConfig {
    std::string vin = "1TAVJ2534SIM00001";
    uint32_t can_bit_rate = 500000;
    std::vector<EcuConfig> ecus;
    KLineConfig kline;
};

// The 32-bit key for a SecurityAccess seed: (seed XOR constant), rotated left by 5 bits,
// plus the constant, modulo 2^32. Seed and key travel big-endian.
uint32_t security_key(uint32_t seed, uint32_t constant);

// CRC-32 with the IEEE polynomial (reflected 0xEDB88320, initial and final XOR 0xFFFFFFFF).
uint32_t crc32_ieee(const uint8_t* data, size_t len, uint32_t crc = 0);

// The software version DID after a flash of an image with this CRC-32: its upper-case
// hexadecimal digits in the DID's configured length (0: none configured, 8 digits), the last
// ones kept or zeros put in front, so that a reader of fixed-length DIDs reads it as before.
std::vector<uint8_t> flashed_version(uint32_t crc, size_t length);

} // namespace sim
