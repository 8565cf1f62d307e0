// The simulated K-line ECU: it answers a five-baud initialisation (then OBD-II requests in
// ISO 9141 framing) and a fast initialisation (then KWP2000 services, and OBD-II modes, in
// ISO 14230 framing). Messages are the header bytes and the service data, without the
// checksum, as J2534 carries them.
#pragma once

#include "sim/ecu/diag_server.h"

#include <optional>

namespace sim {

class KLineEcu {
public:
    enum class Mode { None, Obd, Kwp };

    KLineEcu(const KLineConfig& config, const LiveData* live);

    // Key bytes for the address sent at 5 baud; false when nobody answers it.
    bool five_baud_init(const Bytes& address, bool iso14230, Bytes* key_bytes) const;
    // The StartCommunication answer to a fast-init request; false when it is not one.
    bool fast_init(const Bytes& request, Bytes* response) const;
    // The answer to a request after an initialisation of this mode (none when it is not
    // for this ECU or needs no answer).
    std::optional<Bytes> answer(Mode mode, const Bytes& request, uint64_t now_ms);

private:
    Bytes kwp(const Bytes& service);

    KLineConfig config_;
    DiagServer obd_;
};

} // namespace sim
