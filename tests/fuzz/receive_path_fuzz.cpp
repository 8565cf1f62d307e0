// libFuzzer target of the receive path: any bytes, cut into chunks of a size the input
// chooses, through the collector alone and through the link's OnReceiveFrameData. The
// collector's bounds are checked after every chunk, both agree with a plain reference, and
// AddressSanitizer checks every write.
#include "link/frame_codec.h"
#include "link/uart_comm_tav.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using Message = std::vector<uint8_t>;

struct Checker final : tavlink::CollectorEvents {
    std::vector<Message> messages;
    void OnMessage(const uint8_t* data, size_t len) override {
        if (len > tavlink::kMaxCommandSize) {
            std::abort();
        }
        messages.emplace_back(data, data + len);
    }
};

// The collector's rules written out plainly, one byte at a time, as the reference that the
// collector (which stores runs of data bytes at once) must agree with.
class Reference {
public:
    std::vector<Message> messages;

    void Feed(const uint8_t* chunk, size_t len) {
        while (len > 0) {
            const size_t n = std::min(len, tavlink::kChunkLimit);
            for (size_t i = 0; i < n; ++i) {
                Byte(chunk[i]);
            }
            Resync();
            chunk += n;
            len -= n;
        }
    }

private:
    int L() const { return static_cast<int16_t>(frame_[1] | (frame_[2] << 8)); }
    void Byte(uint8_t b) {
        if (mode_ == 1) {
            if (b != 0x02) {
                return;
            }
            mode_ = 5;
        }
        if (index_ < static_cast<int>(sizeof frame_)) {
            frame_[index_] = b;
        }
        ++index_;
        if (mode_ == 5) {
            if (b == 0x03 && index_ >= 4 && index_ <= static_cast<int>(sizeof frame_) &&
                index_ == L() + 2) {
                mode_ = 6;
            }
            return;
        }
        index_ = 0;
        mode_ = 1;
        Complete();
    }
    void Complete() {
        const int l = frame_[1] | (frame_[2] << 8);
        const uint8_t flags = frame_[3];
        if (!((flags & 0x40) != 0 && frame_[5] == 0) && l > 5) {
            if (message_.size() + static_cast<size_t>(l - 5) > tavlink::kMaxCommandSize) {
                tooLong_ = true;
            } else if (!tooLong_) {
                message_.insert(message_.end(), frame_ + 6, frame_ + 6 + (l - 5));
            }
        }
        if ((flags & 0x80) != 0) {
            if (!tooLong_) {
                messages.push_back(message_);
            }
            message_.clear();
            tooLong_ = false;
        }
    }
    void Resync() {
        if ((index_ > 4 && L() < index_ - 2) || index_ > static_cast<int>(tavlink::kChunkLimit)) {
            index_ = 0;
            mode_ = 1;
            message_.clear(); // a message that lost a frame is dropped whole
            tooLong_ = false;
        }
    }

    uint8_t frame_[tavlink::kFrameBufferSize] = {};
    int index_ = 0;
    int mode_ = 1;
    Message message_;
    bool tooLong_ = false;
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
    Reference reference;
    // A link of its own for each input: one carried over would hold the message that the
    // previous input left half assembled, which this input's reference knows nothing of.
    CUartCommTav link;
    for (size_t at = 0; at < size; at += chunk) {
        const size_t n = size - at < chunk ? size - at : chunk;
        collector.Feed(data + at, n, checker);
        CheckCollector(collector);
        reference.Feed(data + at, n);
        link.OnReceiveFrameData(data + at, static_cast<int>(n));
    }
    if (checker.messages != reference.messages) {
        std::abort();
    }
    // The link assembles in rooms of its own and hands whole frames over from the chunk:
    // its queue must hold the same messages, in order, each at least its own size.
    for (const Message& want : reference.messages) {
        QueuedMessage got;
        if (link.RcvAllMsgQueue()->Get(&got, kAnyKey, kAnyCode) != 1 || got.size() < want.size() ||
            !std::equal(want.begin(), want.end(), got.data())) {
            std::abort();
        }
    }
    if (link.RcvAllMsgQueue()->Count() != 0) {
        std::abort();
    }
    return 0;
}
