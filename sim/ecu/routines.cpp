// The RoutineControl routines a vehicle file gives an ECU, beside the built-in programming ones.
#include "sim/ecu/diag_server.h"

#include <algorithm>

namespace sim {

std::optional<Bytes> DiagServer::configured_routine(uint8_t type, uint16_t id) {
    const auto& routines = config_.routines;
    const auto it = std::find_if(routines.begin(), routines.end(),
                                 [id](const Routine& r) { return r.id == id; });
    if (it == routines.end())
        return std::nullopt;
    routine_started_.resize(routines.size());
    uint8_t& started = routine_started_[static_cast<size_t>(it - routines.begin())];
    const Routine& r = *it;
    const Bytes* record = nullptr;
    switch (type) {
    case 0x01:
        record = &r.start;
        started = 1;
        break;
    case 0x02:
    case 0x03:
        if (!(type == 0x02 ? r.has_stop : r.has_results))
            return negative(0x31, kNrcSubFunctionNotSupported);
        // Stopped or asked for results before it ever ran: out of order.
        if (!started)
            return negative(0x31, kNrcRequestSequenceError);
        record = type == 0x02 ? &r.stop : &r.results;
        break;
    default:
        return negative(0x31, kNrcSubFunctionNotSupported);
    }
    Bytes a = {0x71, type, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    a.insert(a.end(), record->begin(), record->end());
    return a;
}

} // namespace sim
