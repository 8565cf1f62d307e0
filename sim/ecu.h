// The simulated ECUs. EngineEcu answers OBD-II and UDS requests on ISO 15765 (physical
// requests to 0x7E0, functional to 0x7DF, answers from 0x7E8); KLineEcu answers the K-line
// initialisations. Messages carry the 4-byte big-endian CAN identifier first, the J2534 way.
#pragma once

#include "sim/message.h"
#include "sim/vehicle.h"

#include <vector>

namespace sim {

inline constexpr uint32_t kObdFunctionalId = 0x7DF;
inline constexpr uint32_t kEcuRequestId = 0x7E0;
inline constexpr uint32_t kEcuResponseId = 0x7E8;

class EngineEcu {
public:
    explicit EngineEcu(const VehicleSettings& settings) : settings_(settings) {}
    // The answers (CAN identifier and payload) to one request message; empty when the
    // request is not for this ECU or needs no answer.
    std::vector<Bytes> answer(const Bytes& request) const;

private:
    Bytes obd_mode01(uint8_t pid) const;
    Bytes obd_mode09(uint8_t pid) const;
    const VehicleSettings& settings_;
};

class KLineEcu {
public:
    static constexpr uint8_t kAddress = 0x33; // the OBD target address
    // Key bytes for the address sent at 5 baud; false when nobody answers it.
    bool five_baud_init(const Bytes& address, bool iso14230, Bytes* key_bytes) const;
    // The StartCommunication answer to a fast-init request; false when it is not one.
    bool fast_init(const Bytes& request, Bytes* response) const;
};

} // namespace sim
