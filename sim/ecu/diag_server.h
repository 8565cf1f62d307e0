// The diagnostic server of one simulated ECU: UDS (sim/ecu/uds_server.cpp) and OBD-II
// (sim/ecu/obd_server.cpp) over one request at a time, with the session, security and
// programming state they share. Times are the bus's milliseconds.
#pragma once

#include "sim/ecu/ecu_config.h"
#include "sim/ecu/uds_codes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Live values the OBD-II answers carry (the vehicle's command-line settings).
struct LiveData {
    std::string vin;
    uint32_t engine_rpm = 800;
    int32_t coolant_celsius = 85;
};

class DiagServer {
public:
    struct Answer {
        uint64_t delay_ms = 0; // after the request
        Bytes payload;
    };

    DiagServer(EcuConfig config, const LiveData* live);

    // The answers to one request (none for a suppressed or functional-only refusal).
    std::vector<Answer> handle(const Bytes& request, uint64_t now_ms, bool functional);

    uint8_t session() const { return session_; }
    const EcuConfig& config() const { return config_; }

private:
    std::vector<Answer> uds(const Bytes& req, uint64_t now_ms, bool functional);
    std::vector<Answer> obd(const Bytes& req, bool functional);
    Bytes obd_mode01(uint8_t pid) const;
    Bytes obd_mode09(uint8_t pid) const;
    Bytes obd_codes(uint8_t mode, uint8_t status_bit) const;

    Bytes session_control(const Bytes& req);
    Bytes ecu_reset(const Bytes& req);
    Bytes clear_dtcs(const Bytes& req);
    Bytes read_dtcs(const Bytes& req);
    Bytes read_data(const Bytes& req);
    Bytes write_data(const Bytes& req);
    Bytes security_access(const Bytes& req, uint64_t now_ms);
    Bytes communication_control(const Bytes& req);
    Bytes control_dtc_setting(const Bytes& req);
    static Bytes negative(uint8_t sid, uint8_t nrc) { return {0x7F, sid, nrc}; }
    std::vector<Answer> routine_control(const Bytes& req);
    Bytes io_control(const Bytes& req);
    // A routine of the vehicle file; nullopt when id is none of them.
    std::optional<Bytes> configured_routine(uint8_t type, uint16_t id);
    Bytes read_memory(const Bytes& req);
    Bytes write_memory(const Bytes& req);
    // The region that holds all of [address, address + size), or nullptr.
    MemoryRegion* region_for(uint64_t address, uint64_t size);
    // The addressAndLengthFormatIdentifier at req[at], then the address and size it gives.
    struct AddressAndSize {
        uint8_t nrc = 0; // 0: read
        size_t end = 0;  // the index after them
        uint64_t address = 0;
        uint64_t size = 0;
    };
    static AddressAndSize address_and_size(const Bytes& req, size_t at);
    uint8_t transfer_request(const Bytes& req, bool ready, AddressAndSize* m) const;
    enum class Transfer : uint8_t { None, Download, Upload };
    Bytes start_transfer(Transfer kind, uint64_t size);
    Bytes request_download(const Bytes& req);
    Bytes request_upload(const Bytes& req);
    Bytes transfer_data(const Bytes& req);
    Bytes upload_block(uint8_t counter, uint32_t from, uint32_t n) const;
    Bytes transfer_exit(const Bytes& req);

    void to_default_session();
    // An empty list allows every session.
    static bool in_sessions(const std::vector<uint8_t>& sessions, uint8_t session);
    // The scripted fault this request meets (counting it), or nullptr.
    const ServiceFault* fault_for(const Bytes& req);
    std::vector<Answer> with_fault(const ServiceFault& f, std::vector<Answer> answers) const;
    const DataIdentifier* find_did(uint16_t id) const;
    // Whether this SecurityAccess level is unlocked (0: none needed).
    bool level_unlocked(uint8_t level) const;
    Bytes did_value(const DataIdentifier& did) const;

    EcuConfig config_;
    const LiveData* live_;
    std::vector<uint32_t> fault_uses_;     // per fault of config_.faults
    std::vector<uint8_t> routine_started_; // per routine of config_.routines, until a reset
    std::vector<Bytes> io_values_;         // per DID of config_.io_controls while a tester has it

    uint8_t session_ = 1;
    uint64_t last_request_ms_ = 0;
    uint64_t booting_until_ms_ = 0; // after ECUReset: silent until then
    bool unlocked_ = false;         // level 1, which programming needs
    uint64_t unlocked_levels_ = 0;  // the other levels, bit (level / 2)
    bool seed_sent_ = false;
    uint8_t seed_level_ = 0; // the sub-function of the seed sent
    uint32_t seed_ = 0;
    uint32_t seed_state_;
    uint32_t wrong_keys_ = 0;
    uint64_t locked_until_ms_ = 0;
    bool dtc_setting_on_ = true;

    // Programming: erase, download, transfer, exit, dependency check, reset; and the upload
    // of what was written, which shares the transfer.
    bool erased_ = false;
    Transfer transfer_ = Transfer::None;
    uint32_t transfer_size_ = 0; // bytes the active transfer moves
    uint32_t transferred_ = 0;   // of them so far
    uint32_t last_block_ = 0;    // bytes of the last block: an upload sends it again on a repeat
    uint32_t upload_from_ = 0;   // where in image_ the upload starts
    uint8_t next_block_ = 1;
    Bytes image_;
    uint32_t image_address_ = 0;
    bool image_whole_ = false;   // image_ holds a completed download
    bool image_flashed_ = false; // and a reset after its dependency check made it the software
    bool transfer_done_ = false;
    bool dependencies_ok_ = false;
    Bytes flashed_version_; // DID 0xF195 after a completed flash and reset
};

} // namespace sim
