#include "link/drop_report.h"

#include "link/link_debug.h"
#include "os/thread.h"

namespace {
constexpr uint32_t kReportEveryMs = 1000;
}

void DropReport::Note(RecvDrop kind, uint64_t n) {
    const int k = static_cast<int>(kind);
    total_[k].fetch_add(n);
    unsaid_[k].fetch_add(n);
    const uint32_t now = os::tick_ms();
    uint32_t last = saidAt_.load();
    if (said_.load() && now - last < kReportEveryMs) {
        return;
    }
    // One thread says it; the others leave their counts for the next line.
    if (!saidAt_.compare_exchange_strong(last, now)) {
        return;
    }
    said_.store(true);
    uint64_t c[static_cast<int>(RecvDrop::kCount)];
    for (int i = 0; i < static_cast<int>(RecvDrop::kCount); ++i) {
        c[i] = unsaid_[i].exchange(0);
    }
    tavlink::DebugLine("          TAV2534DLL -> Recv dropped: %llu of channels not open, %llu of "
                       "unknown codes, %llu old answers, %llu damaged frames",
                       static_cast<unsigned long long>(c[0]), static_cast<unsigned long long>(c[1]),
                       static_cast<unsigned long long>(c[2]),
                       static_cast<unsigned long long>(c[3]));
}

uint64_t DropReport::Total(RecvDrop kind) const {
    return total_[static_cast<int>(kind)].load();
}
