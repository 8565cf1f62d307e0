#include "tools/j2534_client/uds_client.h"

#include "sim/ecu/uds_codes.h"

namespace j2534client {

uint32_t ResponseIdFor(uint32_t requestId) {
    if ((requestId & 0xFFFF0000u) == 0x18DA0000u) {
        return 0x18DA0000u | ((requestId & 0xFF) << 8) | ((requestId >> 8) & 0xFF);
    }
    return requestId + 8;
}

std::string DtcName(uint8_t high, uint8_t low) {
    static const char kLetters[] = "PCBU";
    char name[8];
    std::snprintf(name, sizeof name, "%c%u%X%02X", kLetters[high >> 6], (high >> 4) & 0x3u,
                  high & 0x0Fu, low);
    return name;
}

std::string DescribeAnswer(const std::vector<uint8_t>& a) {
    const std::string hex = HexText(a.data(), a.size());
    if (a.size() >= 3 && a[0] == 0x7F) {
        const char* name = sim::nrc_name(a[2]);
        return "negative response: " + hex + " (" + (*name != '\0' ? name : "unknown code") + ")";
    }
    return "answer: " + hex;
}

bool UdsClient::Exchange(const std::vector<uint8_t>& request, UdsAnswer* answer) {
    *answer = UdsAnswer{};
    if (!session_.Send(requestId_, request)) {
        return false;
    }
    uint32_t wait = kAnswerMs;
    for (;;) {
        bool pending = false;
        const bool got = session_.ReadUntil(wait, [&](const PASSTHRU_MSG& m) {
            if (m.DataSize < 5 || m.DataSize > kPassThruDataSize) {
                return false;
            }
            const uint32_t id = (static_cast<uint32_t>(m.Data[0]) << 24) |
                                (static_cast<uint32_t>(m.Data[1]) << 16) |
                                (static_cast<uint32_t>(m.Data[2]) << 8) | m.Data[3];
            if (id != responseId_) {
                return false;
            }
            answer->payload.assign(m.Data + 4, m.Data + m.DataSize);
            pending = answer->payload.size() == 3 && answer->payload[0] == 0x7F &&
                      answer->payload[2] == sim::kNrcResponsePending;
            return true;
        });
        if (!got) {
            answer->payload.clear();
            return true;
        }
        if (!pending) {
            answer->received = true;
            return true;
        }
        ++answer->pending;
        wait = kPendingMs;
    }
}

} // namespace j2534client
