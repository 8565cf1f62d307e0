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
#include <deque>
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
// collector (which stores runs of data bytes at once) must agree with. A frame that fails
// puts its bytes after the start marker back in front of the input.
class Reference {
public:
    std::vector<Message> messages;

    void Feed(const uint8_t* chunk, size_t len) {
        while (len > 0) {
            const size_t n = std::min(len, tavlink::kChunkLimit);
            input_.insert(input_.end(), chunk, chunk + n);
            Run();
            if (raw_.size() > tavlink::kChunkLimit) {
                Fail(); // still incomplete past 4,500 bytes after a chunk
                Run();
            }
            chunk += n;
            len -= n;
        }
    }

private:
    void Run() {
        while (!input_.empty()) {
            const uint8_t b = input_.front();
            input_.pop_front();
            Byte(b);
        }
    }
    int L() const { return static_cast<int16_t>(raw_[1] | (raw_[2] << 8)); }
    void Byte(uint8_t b) {
        if (raw_.empty()) {
            if (b == 0x02) {
                raw_.push_back(b);
            }
            return;
        }
        raw_.push_back(b);
        const size_t n = raw_.size();
        if (checksumNext_) {
            Complete();
            raw_.clear();
            checksumNext_ = false;
        } else if (n == 3 && (L() < 2 || L() > tavlink::kMaxReceivedFrameL)) {
            Fail();
        } else if (n >= 4 && static_cast<int>(n) == L() + 2) {
            if (b == 0x03) {
                checksumNext_ = true;
            } else {
                Fail();
            }
        }
    }
    void Fail() {
        input_.insert(input_.begin(), raw_.begin() + 1, raw_.end());
        raw_.clear();
        checksumNext_ = false;
        message_.clear(); // a message that lost a frame is dropped whole
        tooLong_ = false;
    }
    void Complete() {
        const int l = raw_[1] | (raw_[2] << 8);
        const uint8_t flags = raw_[3];
        if (l > 5 && !((flags & 0x40) != 0 && raw_[5] == 0)) {
            if (message_.size() + static_cast<size_t>(l - 5) > tavlink::kMaxCommandSize) {
                tooLong_ = true;
            } else if (!tooLong_) {
                message_.insert(message_.end(), raw_.begin() + 6, raw_.begin() + 6 + (l - 5));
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

    std::deque<uint8_t> input_;
    Message raw_;
    bool checksumNext_ = false;
    Message message_;
    bool tooLong_ = false;
};

// What the link keeps of the messages in arrival order: answers of the codes it reads, the
// last 16 of each code, and records of the channels open (keys 0x0N000006).
std::vector<Message> KeptByLink(const std::vector<Message>& all) {
    auto field = [](const Message& m, size_t at, size_t size) {
        uint32_t v = 0;
        for (size_t i = 0; i < size; ++i) {
            v |= static_cast<uint32_t>(at + i < m.size() ? m[at + i] : 0) << (8 * i);
        }
        return v;
    };
    std::vector<Message> kept;
    for (const Message& m : all) {
        const uint32_t code = field(m, 2, 2);
        const uint32_t key = field(m, 12, 4);
        if (code == kReceivedMessageCode
                ? (key & 0xFFFFFFu) == 6 && (key >> 24) >= 1 && (key >> 24) <= 10
                : IsAnswerCode(code)) {
            kept.push_back(m);
        }
    }
    std::vector<Message> out;
    for (size_t i = 0; i < kept.size(); ++i) {
        const uint32_t code = field(kept[i], 2, 2);
        size_t newer = 0;
        for (size_t j = i + 1; j < kept.size() && code != kReceivedMessageCode; ++j) {
            newer += field(kept[j], 2, 2) == code ? 1u : 0u;
        }
        if (newer < kAnswersPerCode) {
            out.push_back(kept[i]);
        }
    }
    return out;
}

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

// Reads the input from the front, zeros when it is used up.
struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() {
        if (n == 0) {
            return 0;
        }
        --n;
        return *p++;
    }
};

struct Sent {
    Message message;
    size_t begin = 0, end = 0; // its bytes in the stream (frames included), end exclusive
};

bool PutFrame(void* ctx, const uint8_t* f, size_t n) {
    auto* stream = static_cast<Message*>(ctx);
    stream->insert(stream->end(), f, f + n);
    return true;
}

// Stray bytes inserted into a valid stream of messages. Whatever the strays, the messages
// that end before the first stray byte are delivered first and whole, and after the last
// one delivery resumes: the messages that begin after it, from the third on (the two first
// may still be lost), are the last ones delivered, in order and whole. That second part
// holds only while no false frame passes its end-marker check (the collector checks no
// checksum): a 0x02 that is not the start of an intact frame, with 0x03 at its L + 1. The
// input then proves nothing about it and only the first part is checked. A quiet line
// after the stream is modelled by giving up the incomplete frame until none is left.
void CheckStrayBytes(Input in) {
    std::vector<Sent> sent;
    Message stream;
    uint8_t seq = 0;
    uint8_t frame[tavlink::kMaxFrameSize];
    const int count = 2 + in.Byte() % 7;
    const size_t limit = 1 + (static_cast<size_t>(in.Byte()) * 5) % tavlink::kSegmentLimit;
    for (int i = 0; i < count; ++i) {
        Sent s;
        const size_t len = 8 + (static_cast<size_t>(in.Byte()) << 2);
        s.message.resize(len);
        s.message[0] = static_cast<uint8_t>(len);
        s.message[1] = static_cast<uint8_t>(len >> 8);
        for (size_t k = 2; k < len; ++k) {
            s.message[k] = in.Byte();
        }
        s.begin = stream.size();
        tavlink::EncodeFrames(s.message.data(), len, 0xE0, &seq, frame, sizeof frame, PutFrame,
                              &stream, limit);
        s.end = stream.size();
        sent.push_back(std::move(s));
    }
    // Where frames start, to tell intact frames from false ones later.
    std::vector<size_t> starts;
    for (size_t at = 0; at < stream.size();) {
        starts.push_back(at);
        at += static_cast<size_t>(stream[at + 1] | (stream[at + 2] << 8)) + 3;
    }
    // Strays: 1 to 4 runs of 1 to 3 bytes, at increasing positions of the original stream.
    const int runs = 1 + in.Byte() % 4;
    std::vector<std::pair<size_t, Message>> strays;
    size_t pos = 0;
    for (int r = 0; r < runs; ++r) {
        pos += (static_cast<size_t>(in.Byte()) << 4 | in.Byte()) % (stream.size() + 1 - pos);
        Message run(1 + in.Byte() % 3);
        for (uint8_t& b : run) {
            b = in.Byte();
        }
        strays.emplace_back(pos, run);
    }
    Message bad;
    size_t from = 0;
    auto shifted = [&](size_t at) { // position in `bad` of original byte at
        size_t add = 0;
        for (const auto& st : strays) {
            add += st.first <= at ? st.second.size() : 0;
        }
        return at + add;
    };
    for (const auto& st : strays) {
        bad.insert(bad.end(), stream.begin() + static_cast<std::ptrdiff_t>(from),
                   stream.begin() + static_cast<std::ptrdiff_t>(st.first));
        bad.insert(bad.end(), st.second.begin(), st.second.end());
        from = st.first;
    }
    bad.insert(bad.end(), stream.begin() + static_cast<std::ptrdiff_t>(from), stream.end());
    const size_t firstStray = strays.front().first; // in the original stream
    const size_t lastStray = strays.back().first;   // strays of the last run come before it

    Checker out;
    tavlink::FrameCollector c;
    const size_t chunk = 1 + in.Byte() * 7u;
    for (size_t at = 0; at < bad.size(); at += chunk) {
        c.Feed(bad.data() + at, std::min(chunk, bad.size() - at), out);
        CheckCollector(c);
    }
    for (size_t round = 0; round < tavlink::kFrameBufferSize && c.index() > 0; ++round) {
        c.Rescan(out);
    }
    if (c.index() != 0) {
        std::abort();
    }

    size_t before = 0;
    while (before < sent.size() && sent[before].end <= firstStray) {
        ++before;
    }
    if (out.messages.size() < before) {
        std::abort();
    }
    for (size_t i = 0; i < before; ++i) {
        if (out.messages[i] != sent[i].message) {
            std::abort();
        }
    }
    // Any false frame that can pass: then delivery after the strays is not promised.
    std::vector<bool> intact(bad.size(), false);
    for (size_t start : starts) {
        const size_t end =
            start + static_cast<size_t>(stream[start + 1] | (stream[start + 2] << 8)) + 3;
        bool clean = true;
        for (const auto& st : strays) {
            clean = clean && (st.first <= start || st.first >= end);
        }
        if (clean) {
            intact[shifted(start)] = true;
        }
    }
    for (size_t p = 0; p + 2 < bad.size(); ++p) {
        const int l = static_cast<int16_t>(bad[p + 1] | (bad[p + 2] << 8));
        if (bad[p] == 0x02 && !intact[p] && l >= 2 && l <= tavlink::kMaxReceivedFrameL &&
            p + static_cast<size_t>(l) + 1 < bad.size() &&
            bad[p + static_cast<size_t>(l) + 1] == 0x03) {
            return;
        }
    }
    size_t after = 0;
    while (after < sent.size() && sent[after].begin < lastStray) {
        ++after;
    }
    const size_t promised = std::min(sent.size(), after + 2);
    const size_t tail = sent.size() - promised;
    if (out.messages.size() < before + tail) {
        std::abort();
    }
    for (size_t i = 0; i < tail; ++i) {
        if (out.messages[out.messages.size() - tail + i] != sent[promised + i].message) {
            std::abort();
        }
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
    for (int slot = 1; slot <= 10; ++slot) {
        link.m_Channels.GetNewChannelID(6);
    }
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
    // its queue must hold the same messages that it keeps, in order, each at least its own
    // size.
    for (const Message& want : KeptByLink(reference.messages)) {
        QueuedMessage got;
        if (link.RcvAllMsgQueue()->Get(&got, kAnyKey, kAnyCode) != 1 || got.size() < want.size() ||
            !std::equal(want.begin(), want.end(), got.data())) {
            std::abort();
        }
    }
    if (link.RcvAllMsgQueue()->Count() != 0) {
        std::abort();
    }
    CheckStrayBytes(Input{data, size});
    return 0;
}
