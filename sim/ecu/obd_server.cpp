// The OBD-II modes of a simulated ECU: 01 (current data), 03 and 07 (stored and pending
// trouble codes), 04 (clear) and 09 (vehicle information).
#include "sim/ecu/diag_server.h"

#include <algorithm>
#include <cstddef>

namespace sim {

namespace {

constexpr uint8_t kConfirmed = 0x08;
constexpr uint8_t kPending = 0x04;
constexpr uint8_t kMil = 0x80;

// The 4-byte bitmap of PIDs base+1 .. base+32 among `pids`.
Bytes supported_bitmap(const std::vector<uint8_t>& pids, uint8_t base) {
    uint32_t bits = 0;
    for (uint8_t p : pids) {
        if (p > base && p <= base + 32)
            bits |= 1u << (32 - (p - base));
    }
    // The next range is announced when any PID lies beyond this one.
    for (uint8_t p : pids) {
        if (p > base + 32)
            bits |= 1u;
    }
    return {static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
            static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
}

} // namespace

Bytes DiagServer::obd_mode01(uint8_t pid) const {
    const std::vector<uint8_t>& pids = config_.obd_pids;
    if (pid % 0x20 == 0) {
        Bytes bitmap = supported_bitmap(pids, pid);
        if (pid != 0 && std::find(pids.begin(), pids.end(), pid) == pids.end())
            return {};
        Bytes out = {0x41, pid};
        out.insert(out.end(), bitmap.begin(), bitmap.end());
        return out;
    }
    if (std::find(pids.begin(), pids.end(), pid) == pids.end())
        return {};
    const int32_t coolant = live_ ? live_->coolant_celsius : 85;
    const uint32_t rpm = live_ ? live_->engine_rpm : 800;
    auto clamp8 = [](int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
    switch (pid) {
    case 0x01: { // monitor status: MIL and the number of confirmed codes
        const auto confirmed =
            std::count_if(config_.dtcs.begin(), config_.dtcs.end(),
                          [](const TroubleCode& d) { return (d.status & kConfirmed) != 0; });
        const bool mil = std::any_of(config_.dtcs.begin(), config_.dtcs.end(),
                                     [](const TroubleCode& d) { return (d.status & kMil) != 0; });
        return {
            0x41,
            0x01,
            static_cast<uint8_t>((mil ? 0x80 : 0x00) | std::min<std::ptrdiff_t>(confirmed, 0x7F)),
            0x07,
            0xE5,
            0x00};
    }
    case 0x04:
        return {0x41, 0x04, 0x40}; // 25 % load
    case 0x05:
        return {0x41, 0x05, clamp8(coolant + 40)};
    case 0x0C: {
        const uint32_t quarter = std::min<uint32_t>(rpm * 4, 0xFFFF);
        return {0x41, 0x0C, static_cast<uint8_t>(quarter >> 8), static_cast<uint8_t>(quarter)};
    }
    case 0x0D:
        return {0x41, 0x0D, 0x00};
    case 0x0F:
        return {0x41, 0x0F, clamp8(25 + 40)};
    case 0x11:
        return {0x41, 0x11, 0x20};
    case 0x1C:
        return {0x41, 0x1C, 0x06}; // EOBD
    case 0x1F:
        return {0x41, 0x1F, 0x01, 0x2C}; // 300 s since start
    case 0x21:
        return {0x41, 0x21, 0x00, 0x00};
    case 0x2F:
        return {0x41, 0x2F, 0x80};
    case 0x33:
        return {0x41, 0x33, 0x65}; // 101 kPa
    case 0x42:
        return {0x41, 0x42, 0x31, 0x38}; // 12.6 V
    case 0x46:
        return {0x41, 0x46, clamp8(20 + 40)};
    case 0x51:
        return {0x41, 0x51, 0x01}; // gasoline
    default:
        return {};
    }
}

Bytes DiagServer::obd_mode09(uint8_t pid) const {
    std::vector<uint8_t> pids;
    if (config_.obd_vin)
        pids.push_back(0x02);
    if (!config_.calibration_id.empty())
        pids.push_back(0x04);
    if (config_.cvn.size() == 4)
        pids.push_back(0x06);
    if (pid == 0x00) {
        Bytes out = {0x49, 0x00};
        Bytes bitmap = supported_bitmap(pids, 0);
        out.insert(out.end(), bitmap.begin(), bitmap.end());
        return out;
    }
    if (std::find(pids.begin(), pids.end(), pid) == pids.end())
        return {};
    Bytes out = {0x49, pid, 0x01};
    if (pid == 0x02 && live_) {
        out.insert(out.end(), live_->vin.begin(), live_->vin.end());
    } else if (pid == 0x04) {
        std::string id = config_.calibration_id;
        id.resize(16, '\0');
        out.insert(out.end(), id.begin(), id.end());
    } else if (pid == 0x06) {
        out.insert(out.end(), config_.cvn.begin(), config_.cvn.end());
    }
    return out;
}

Bytes DiagServer::obd_codes(uint8_t mode, uint8_t status_bit) const {
    Bytes out = {static_cast<uint8_t>(mode + 0x40), 0};
    for (const TroubleCode& d : config_.dtcs) {
        if ((d.status & status_bit) == 0 || out[1] == 0xFF)
            continue;
        out.push_back(static_cast<uint8_t>(d.code >> 16));
        out.push_back(static_cast<uint8_t>(d.code >> 8));
        ++out[1];
    }
    return out;
}

std::vector<DiagServer::Answer> DiagServer::obd(const Bytes& req, bool functional) {
    (void)functional;
    const uint8_t mode = req[0];
    if (config_.obd_pids.empty())
        return {{0, negative(mode, kNrcServiceNotSupported)}};
    switch (mode) {
    case 0x01:
    case 0x09: {
        if (req.size() != 2)
            return {{0, negative(mode, kNrcIncorrectLength)}};
        Bytes a = mode == 0x01 ? obd_mode01(req[1]) : obd_mode09(req[1]);
        if (a.empty())
            return {{0, negative(mode, kNrcRequestOutOfRange)}};
        return {{0, a}};
    }
    case 0x03:
    case 0x07:
        if (req.size() != 1)
            return {{0, negative(mode, kNrcIncorrectLength)}};
        return {{0, obd_codes(mode, mode == 0x03 ? kConfirmed : kPending)}};
    case 0x04:
        if (req.size() != 1)
            return {{0, negative(mode, kNrcIncorrectLength)}};
        config_.dtcs.clear();
        return {{0, {0x44}}};
    default:
        return {{0, negative(mode, kNrcServiceNotSupported)}};
    }
}

} // namespace sim
