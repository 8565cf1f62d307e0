#include "sim/ecu.h"

namespace sim {

namespace {

constexpr uint8_t kNegativeResponse = 0x7F;
constexpr uint8_t kNrcServiceNotSupported = 0x11;
constexpr uint8_t kNrcSubFunctionNotSupported = 0x12;
constexpr uint8_t kNrcIncorrectLength = 0x13;
constexpr uint8_t kNrcRequestOutOfRange = 0x31;

Bytes with_response_id(std::initializer_list<uint8_t> payload) {
    // Sized once and filled by index: g++ 12 at -O2 sees a false array bound in an insert
    // behind a 4-byte initializer list.
    Bytes out(4 + payload.size());
    out[2] = static_cast<uint8_t>(kEcuResponseId >> 8);
    out[3] = static_cast<uint8_t>(kEcuResponseId & 0xFF);
    size_t i = 4;
    for (uint8_t b : payload) {
        out[i++] = b;
    }
    return out;
}

Bytes negative(uint8_t sid, uint8_t nrc) {
    return with_response_id({kNegativeResponse, sid, nrc});
}

} // namespace

Bytes EngineEcu::obd_mode01(uint8_t pid) const {
    switch (pid) {
    case 0x00: // supported: 05 coolant, 0C engine speed, 0D vehicle speed
        return with_response_id({0x41, 0x00, 0x08, 0x18, 0x00, 0x00});
    case 0x05: {
        int v = settings_.coolant_celsius + 40;
        v = v < 0 ? 0 : (v > 255 ? 255 : v);
        return with_response_id({0x41, 0x05, static_cast<uint8_t>(v)});
    }
    case 0x0C: {
        uint32_t quarter = settings_.engine_rpm * 4;
        if (quarter > 0xFFFF)
            quarter = 0xFFFF;
        return with_response_id(
            {0x41, 0x0C, static_cast<uint8_t>(quarter >> 8), static_cast<uint8_t>(quarter & 0xFF)});
    }
    case 0x0D:
        return with_response_id({0x41, 0x0D, 0x00});
    default:
        return {};
    }
}

Bytes EngineEcu::obd_mode09(uint8_t pid) const {
    if (pid == 0x00)
        return with_response_id({0x49, 0x00, 0x40, 0x00, 0x00, 0x00}); // PID 02 only
    if (pid == 0x02) {
        Bytes out = with_response_id({0x49, 0x02, 0x01});
        out.insert(out.end(), settings_.vin.begin(), settings_.vin.end());
        return out;
    }
    return {};
}

std::vector<Bytes> EngineEcu::answer(const Bytes& request) const {
    if (request.size() < 5)
        return {};
    const uint32_t id = (static_cast<uint32_t>(request[0]) << 24) |
                        (static_cast<uint32_t>(request[1]) << 16) |
                        (static_cast<uint32_t>(request[2]) << 8) | request[3];
    const bool functional = id == kObdFunctionalId;
    if (!functional && id != kEcuRequestId)
        return {};
    const uint8_t sid = request[4];
    const size_t n = request.size() - 5; // bytes after the service identifier
    const uint8_t* arg = request.data() + 5;
    // Like a real controller, a functional request gets no "not supported" or "out of
    // range" answer: only the ECUs that know it speak.
    auto refuse = [&](uint8_t nrc) -> std::vector<Bytes> {
        if (functional && (nrc == kNrcServiceNotSupported || nrc == kNrcSubFunctionNotSupported ||
                           nrc == kNrcRequestOutOfRange))
            return {};
        return {negative(sid, nrc)};
    };
    switch (sid) {
    case 0x01:
    case 0x09: {
        if (n != 1)
            return refuse(kNrcIncorrectLength);
        Bytes a = sid == 0x01 ? obd_mode01(arg[0]) : obd_mode09(arg[0]);
        if (a.empty())
            return refuse(kNrcRequestOutOfRange);
        return {a};
    }
    case 0x22: { // ReadDataByIdentifier
        if (n != 2)
            return refuse(kNrcIncorrectLength);
        if (arg[0] == 0xF1 && arg[1] == 0x90) {
            Bytes out = with_response_id({0x62, 0xF1, 0x90});
            out.insert(out.end(), settings_.vin.begin(), settings_.vin.end());
            return {out};
        }
        return refuse(kNrcRequestOutOfRange);
    }
    case 0x3E: { // TesterPresent
        if (n != 1)
            return refuse(kNrcIncorrectLength);
        if ((arg[0] & 0x7F) != 0x00)
            return refuse(kNrcSubFunctionNotSupported);
        if (arg[0] & 0x80)
            return {}; // suppress the positive answer
        return {with_response_id({0x7E, 0x00})};
    }
    default:
        return refuse(kNrcServiceNotSupported);
    }
}

bool KLineEcu::five_baud_init(const Bytes& address, bool iso14230, Bytes* key_bytes) const {
    if (address.size() != 1 || address[0] != kAddress)
        return false;
    *key_bytes = iso14230 ? Bytes{0xE9, 0x8F} : Bytes{0x08, 0x08};
    return true;
}

bool KLineEcu::fast_init(const Bytes& request, Bytes* response) const {
    // Format byte with target and source addresses (0x80 or 0xC0 plus a length of 1), the
    // target, the source, StartCommunication (0x81); a checksum may follow.
    if (request.size() < 4 || (request[0] & 0x80) == 0 || (request[0] & 0x3F) != 1 ||
        request[1] != kAddress || request[3] != 0x81)
        return false;
    const uint8_t tester = request[2];
    *response = {0x83, tester, 0x10, 0xC1, 0xE9, 0x8F};
    return true;
}

} // namespace sim
