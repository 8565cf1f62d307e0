// libFuzzer target of the receive path: any bytes, cut into chunks of a size the input
// chooses, through the collector alone and through the link's OnReceiveFrameData. The
// collector's bounds are checked after every chunk; AddressSanitizer checks every write.
#include "link/frame_codec.h"
#include "link/uart_comm_tav.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Checker final : tavlink::CollectorEvents {
    void OnMessage(const uint8_t* data, size_t len) override {
        if (len > tavlink::kMaxCommandSize) {
            std::abort();
        }
        // Touch every byte so that a read past the message buffer shows.
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < len; ++i) {
            sum = static_cast<uint8_t>(sum + data[i]);
        }
        (void)sum;
    }
};

void CheckCollector(const tavlink::FrameCollector& c) {
    const int mode = c.mode();
    if (mode != 1 && mode != 5 && mode != 6) {
        std::abort();
    }
    if (c.index() < 0 || c.index() > static_cast<int>(tavlink::kChunkLimit) || c.counter() < 0 ||
        c.counter() > static_cast<int>(tavlink::kMaxCommandSize)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte picks the chunk size: 1 to 4,846 bytes, beyond a bulk read and beyond
    // the 4,500 bytes taken per step.
    const size_t chunk = 1 + static_cast<size_t>(data[0]) * 19;
    ++data;
    --size;

    static tavlink::FrameCollector collector;
    collector.Reset();
    Checker checker;
    static CUartCommTav link;
    for (size_t at = 0; at < size; at += chunk) {
        const size_t n = size - at < chunk ? size - at : chunk;
        collector.Feed(data + at, n, checker);
        CheckCollector(collector);
        link.OnReceiveFrameData(data + at, static_cast<int>(n));
    }
    link.PurgeQueues(kAnyKey);
    return 0;
}
