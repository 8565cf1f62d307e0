#include "sim/ecu/kline.h"

namespace sim {

namespace {

EcuConfig obd_config(const KLineConfig& k) {
    EcuConfig c;
    c.name = "kline";
    c.obd_pids = {0x01, 0x05, 0x0C, 0x0D};
    c.obd_vin = true;
    c.dtcs = k.dtcs;
    return c;
}

} // namespace

KLineEcu::KLineEcu(const KLineConfig& config, const LiveData* live)
    : config_(config), obd_(obd_config(config), live) {}

bool KLineEcu::five_baud_init(const Bytes& address, bool iso14230, Bytes* key_bytes) const {
    if (address.size() != 1 || address[0] != config_.address)
        return false;
    *key_bytes = iso14230 ? Bytes{0xE9, 0x8F} : Bytes{0x08, 0x08};
    return true;
}

bool KLineEcu::fast_init(const Bytes& request, Bytes* response) const {
    // Format byte with target and source addresses (0x80 or 0xC0 plus a length of 1), the
    // target, the source, StartCommunication (0x81); a checksum may follow.
    if (request.size() < 4 || (request[0] & 0x80) == 0 || (request[0] & 0x3F) != 1 ||
        request[1] != config_.address || request[3] != 0x81)
        return false;
    const uint8_t tester = request[2];
    *response = {0x83, tester, config_.ecu_address, 0xC1, 0xE9, 0x8F};
    return true;
}

Bytes KLineEcu::kwp(const Bytes& s) {
    const uint8_t sid = s[0];
    auto neg = [&](uint8_t nrc) { return Bytes{0x7F, sid, nrc}; };
    switch (sid) {
    case 0x10: // StartDiagnosticSession
        if (s.size() != 2)
            return neg(kNrcIncorrectLength);
        if (s[1] != 0x81 && s[1] != 0x85 && s[1] != 0x89)
            return neg(kNrcSubFunctionNotSupported);
        return {0x50, s[1]};
    case 0x1A: { // ReadEcuIdentification: 0x90 the VIN
        if (s.size() != 2)
            return neg(kNrcIncorrectLength);
        if (s[1] != 0x90)
            return neg(kNrcRequestOutOfRange);
        Bytes vin = obd_.handle({0x09, 0x02}, 0, false).front().payload;
        Bytes out = {0x5A, 0x90};
        out.insert(out.end(), vin.begin() + 3, vin.end());
        return out;
    }
    case 0x21: // ReadDataByLocalIdentifier 0x01: engine speed and coolant
        if (s.size() != 2)
            return neg(kNrcIncorrectLength);
        if (s[1] != 0x01)
            return neg(kNrcRequestOutOfRange);
        {
            const Bytes rpm = obd_.handle({0x01, 0x0C}, 0, false).front().payload;
            const Bytes coolant = obd_.handle({0x01, 0x05}, 0, false).front().payload;
            return {0x61, 0x01, rpm[2], rpm[3], coolant[2]};
        }
    case 0x3E: // TesterPresent
        return {0x7E};
    case 0x18: { // ReadDiagnosticTroubleCodesByStatus
        if (s.size() != 4)
            return neg(kNrcIncorrectLength);
        Bytes codes = obd_.handle({0x03}, 0, false).front().payload; // 43 n codes...
        Bytes out = {0x58, codes[1]};
        for (size_t i = 2; i + 1 < codes.size(); i += 2) {
            out.push_back(codes[i]);
            out.push_back(codes[i + 1]);
            out.push_back(0xE0); // stored, MIL
        }
        return out;
    }
    case 0x14: // ClearDiagnosticInformation
        if (s.size() != 3)
            return neg(kNrcIncorrectLength);
        obd_.handle({0x04}, 0, false);
        return {0x54, s[1], s[2]};
    case 0x82: // StopCommunication
        return {0xC2};
    default:
        if (sid >= 0x01 && sid <= 0x0A) {
            std::vector<DiagServer::Answer> a = obd_.handle(s, 0, false);
            return a.empty() ? Bytes{} : a.front().payload;
        }
        return neg(kNrcServiceNotSupported);
    }
}

std::optional<Bytes> KLineEcu::answer(Mode mode, const Bytes& request, uint64_t now_ms) {
    (void)now_ms;
    if (mode == Mode::Obd) {
        // ISO 9141: 68 6A F1, then the OBD request; the answer comes as 48 6B <ECU>.
        if (request.size() < 4 || request[0] != 0x68 || request[1] != 0x6A)
            return std::nullopt;
        std::vector<DiagServer::Answer> a =
            obd_.handle(Bytes(request.begin() + 3, request.end()), 0, true);
        if (a.empty())
            return std::nullopt;
        Bytes out = {0x48, 0x6B, config_.ecu_address};
        out.insert(out.end(), a.front().payload.begin(), a.front().payload.end());
        return out;
    }
    if (mode != Mode::Kwp || request.size() < 4 || (request[0] & 0x80) == 0)
        return std::nullopt;
    const uint8_t target = request[1];
    if (target != config_.address && target != config_.ecu_address)
        return std::nullopt;
    size_t header = 3;
    size_t length = request[0] & 0x3F;
    if (length == 0) { // the length travels in a byte of its own
        length = request[3];
        header = 4;
    }
    if (request.size() < header + 1 || request.size() - header < length || length == 0)
        return std::nullopt;
    Bytes service(request.begin() + static_cast<std::ptrdiff_t>(header),
                  request.begin() + static_cast<std::ptrdiff_t>(header + length));
    Bytes reply = kwp(service);
    if (reply.empty())
        return std::nullopt;
    Bytes out;
    if (reply.size() <= 63) {
        out = {static_cast<uint8_t>(0x80 | reply.size()), request[2], config_.ecu_address};
    } else {
        out = {0x80, request[2], config_.ecu_address, static_cast<uint8_t>(reply.size())};
    }
    out.insert(out.end(), reply.begin(), reply.end());
    return out;
}

} // namespace sim
