#include "logmode/status_line.h"

namespace logmode {

std::string DownloadText(uint64_t received, uint64_t total) {
    if (total == 0) {
        return "Download";
    }
    return "Download " + std::to_string(received) + " / " + std::to_string(total);
}

void StatusLine::AttemptFailed(std::string reason, uint64_t received) {
    text_ = std::move(reason);
    received_ = received;
}

void StatusLine::Update(uint64_t received, uint32_t silent_ms) {
    if (silent_ms >= kWaitingAfterMs) {
        text_ = kWaitingText;
        received_ = received;
    } else if (received != received_) {
        // Bytes came: whatever held the download up is over.
        text_.clear();
        received_ = received;
    }
}

} // namespace logmode
