// One UDS request and its final answer through a vehicle session: the answer from the ECU's
// response identifier, "response pending" (0x78) waited through, and the identifiers of
// physical addressing worked out from the request identifier.
#pragma once

#include "tools/j2534_client/vehicle_session.h"

#include <cstdint>
#include <string>
#include <vector>

namespace j2534client {

// The response identifier of a physical request identifier: 0x7E0-0x7E7 (and any other 11-bit
// one) answer from +8, 29-bit 0x18DA<target><source> from 0x18DA<source><target>.
uint32_t ResponseIdFor(uint32_t requestId);

// "P0301" for the first two bytes of a DTC.
std::string DtcName(uint8_t high, uint8_t low);

// "negative response: 7F 22 31 (requestOutOfRange)"-style text of an answer.
std::string DescribeAnswer(const std::vector<uint8_t>& answer);

struct UdsAnswer {
    bool received = false;
    std::vector<uint8_t> payload; // without the identifier
    int pending = 0;              // how many "response pending" came first
    bool Positive(uint8_t sid) const {
        return received && !payload.empty() && payload[0] == sid + 0x40;
    }
};

class UdsClient {
public:
    static constexpr uint32_t kAnswerMs = 2000;   // P2 with room to spare
    static constexpr uint32_t kPendingMs = 10000; // after "pending": P2* with room to spare

    UdsClient(VehicleSession& session, uint32_t requestId)
        : session_(session), requestId_(requestId), responseId_(ResponseIdFor(requestId)) {}

    // False when the request could not be sent; answer->received false when none came.
    bool Exchange(const std::vector<uint8_t>& request, UdsAnswer* answer);

private:
    VehicleSession& session_;
    uint32_t requestId_;
    uint32_t responseId_;
};

} // namespace j2534client
