// What the update dialog says beside its progress bar: the byte count in its "Download" text
// and, under the bar, why the download is not getting on (the reason of the last failed
// attempt, or that the server has sent nothing for a while).
#pragma once

#include <cstdint>
#include <string>

namespace logmode {

inline constexpr char kWaitingText[] = "waiting for the server";
// An attempt without a byte for this long is waiting for the server.
inline constexpr uint32_t kWaitingAfterMs = 5000;

// "Download", and once the total is known "Download <received> / <total>".
std::string DownloadText(uint64_t received, uint64_t total);

// The line under the bar. The reason of a failed attempt shows until bytes come; an attempt
// silent for kWaitingAfterMs shows kWaitingText until bytes come or it ends.
class StatusLine {
public:
    // An attempt failed; received: the job's count at that moment.
    void AttemptFailed(std::string reason, uint64_t received);
    // Looked at now and then: the job's count and how long the running attempt has had no
    // byte (0 while none runs).
    void Update(uint64_t received, uint32_t silent_ms);
    const std::string& text() const { return text_; }

private:
    std::string text_;
    uint64_t received_ = 0; // the count when text_ was set
};

} // namespace logmode
