// InputOutputControlByIdentifier: a tester takes an output over, freezes it or gives it back.
#include "sim/ecu/diag_server.h"

#include <algorithm>

namespace sim {

Bytes DiagServer::io_control(const Bytes& req) {
    if (req.size() < 4)
        return negative(0x2F, kNrcIncorrectLength);
    const uint16_t id = static_cast<uint16_t>(req[1] << 8 | req[2]);
    const auto& ios = config_.io_controls;
    const auto it =
        std::find_if(ios.begin(), ios.end(), [id](const IoControl& c) { return c.id == id; });
    const uint8_t parameter = req[3];
    if (it == ios.end() || parameter > 0x03)
        return negative(0x2F, kNrcRequestOutOfRange);
    // Only short-term adjustment carries a control state, of the DID's length.
    const size_t expected = 4 + (parameter == 0x03 ? it->value.size() : 0);
    if (req.size() != expected)
        return negative(0x2F, kNrcIncorrectLength);
    if (!level_unlocked(it->security))
        return negative(0x2F, kNrcSecurityAccessDenied);
    io_values_.resize(ios.size());
    Bytes& held = io_values_[static_cast<size_t>(it - ios.begin())];
    switch (parameter) {
    case 0x00: // returnControlToECU
        held.clear();
        break;
    case 0x01: // resetToDefault: held at the ECU's own value
        held = it->value;
        break;
    case 0x02: // freezeCurrentState
        if (held.empty())
            held = it->value;
        break;
    default: // shortTermAdjustment
        held.assign(req.begin() + 4, req.end());
        break;
    }
    Bytes a = {0x6F, req[1], req[2], parameter};
    const Bytes& state = held.empty() ? it->value : held;
    a.insert(a.end(), state.begin(), state.end());
    return a;
}

} // namespace sim
