#include "link/frame_codec.h"

#include "link/le_bytes.h"

#include <algorithm>
#include <cstring>

namespace tavlink {

uint32_t ByteSum(const uint8_t* bytes, size_t len) {
    // Eight bytes at a time: the even and the odd bytes of each word go into four 16-bit
    // lanes, which 128 words cannot overflow (128 * 2 * 255 < 65,536).
    constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
    uint32_t total = 0;
    while (len >= 8) {
        const size_t words = std::min<size_t>(len / 8, 128);
        uint64_t lanes = 0;
        for (size_t i = 0; i < words; ++i) {
            uint64_t w;
            std::memcpy(&w, bytes + 8 * i, sizeof w);
            lanes += (w & kLowBytes) + ((w >> 8) & kLowBytes);
        }
        total += static_cast<uint32_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) +
                                       ((lanes >> 32) & 0xFFFF) + (lanes >> 48));
        bytes += words * 8;
        len -= words * 8;
    }
    for (size_t i = 0; i < len; ++i) {
        total += bytes[i];
    }
    return total;
}

uint16_t CommandChecksum(const uint8_t* command, size_t len) {
    uint32_t sum = ByteSum(command, len);
    // The checksum field (offsets 6 and 7) counts as 0 whatever it holds.
    for (size_t i = 6; i < 8 && i < len; ++i) {
        sum -= command[i];
    }
    return static_cast<uint16_t>(sum);
}

uint16_t FinishCommand(uint8_t* command, size_t capacity) {
    if (capacity < kCommandHeaderSize) {
        return 0;
    }
    size_t len = ReadU16(command);
    if (len > capacity) {
        len = capacity;
    }
    WriteU16(command + 6, 0);
    const uint16_t sum = CommandChecksum(command, len);
    WriteU16(command + 6, sum);
    return sum;
}

uint8_t FrameChecksum(const uint8_t* frame, size_t frame_len) {
    // Offsets 1 .. L+1, that is everything but the start marker and the checksum itself.
    return frame_len < 3 ? 0 : static_cast<uint8_t>(ByteSum(frame + 1, frame_len - 2));
}

size_t BuildFrame(uint8_t* out, size_t out_size, const uint8_t* data, size_t len, uint8_t flags,
                  uint8_t class_marker, uint8_t sequence) {
    if (len > 0xFFFF - 5 || out_size < len + kFrameOverhead) {
        return 0;
    }
    const size_t l = len + 5;
    out[0] = kStartMarker;
    WriteU16(out + 1, static_cast<uint16_t>(l));
    out[3] = flags;
    out[4] = class_marker;
    out[5] = sequence;
    if (len > 0) {
        std::memmove(out + 6, data, len);
    }
    out[l + 1] = kEndMarker;
    const size_t frame_len = l + 3;
    out[l + 2] = FrameChecksum(out, frame_len);
    return frame_len;
}

size_t NextSegment(size_t total, size_t sent, size_t limit, bool* last) {
    const size_t rest = total > sent ? total - sent : 0;
    if (rest > limit) {
        *last = false;
        return limit;
    }
    *last = true;
    return rest;
}

bool EncodeFrames(const uint8_t* data, size_t len, uint8_t class_marker, uint8_t* sequence,
                  uint8_t* frame_buf, size_t frame_buf_size, FrameSink sink, void* ctx,
                  size_t limit) {
    if (limit == 0 || limit > 0xFFFF - 5 || frame_buf_size < limit + kFrameOverhead) {
        return false;
    }
    size_t sent = 0;
    while (sent < len) {
        bool last = false;
        const size_t seg = NextSegment(len, sent, limit, &last);
        *sequence = static_cast<uint8_t>(*sequence + 1);
        const size_t n = BuildFrame(frame_buf, frame_buf_size, data + sent, seg,
                                    last ? kFlagLast : uint8_t{0}, class_marker, *sequence);
        sent += seg;
        if (n == 0 || !sink(ctx, frame_buf, n)) {
            return false;
        }
    }
    return true;
}

void FrameCollector::Reset() {
    std::memset(frame_, 0, sizeof frame_);
    index_ = 0;
    m_CommMode = kWaitStart;
    m_ReceiveFrameDataCounter = 0;
    m_IsRecvFrame = 0;
    tooLong_ = false;
    failed_ = false;
    assembly_ = message_;
    roomSize_ = 0;
    segment_ = nullptr;
}

namespace {

constexpr int kSegmentOffset = 6; // segment data starts after marker, L, flags, class, seq

bool IsRepeat(uint8_t flags, uint8_t sequence, uint8_t previous) {
    return (flags & kFlagRepeat) != 0 && sequence == previous;
}

} // namespace

uint8_t* FrameCollector::Destination(size_t seg, bool last, CollectorEvents& events) {
    const size_t have = static_cast<size_t>(m_ReceiveFrameDataCounter);
    const size_t need = have + seg;
    if (roomSize_ >= need) {
        return assembly_ + have;
    }
    // A new message, or one already in a room, may go to a room: exactly its size when this
    // frame is all of it, else the most a message can be (the room shrinks when it is done).
    if (have == 0 || roomSize_ > 0) {
        const size_t size = have == 0 && last ? seg : kMaxCommandSize;
        if (uint8_t* room = events.MessageRoom(size)) {
            assembly_ = room;
            roomSize_ = size;
            return room + have;
        }
        if (roomSize_ > 0) {
            std::memcpy(message_, assembly_, have); // no bigger room: go on in our own buffer
        }
    }
    assembly_ = message_;
    roomSize_ = 0;
    return message_ + have;
}

void FrameCollector::PrepareSegment(const uint8_t* header, CollectorEvents& events) {
    segment_ = nullptr;
    const int l = ReadS16(header + 1);
    if (l <= kSegmentOffset - 1 || IsRepeat(header[3], header[5], previousSeq_)) {
        return;
    }
    const size_t seg = static_cast<size_t>(l - 5);
    if (tooLong_ || static_cast<size_t>(m_ReceiveFrameDataCounter) + seg > sizeof message_) {
        return; // reported when the frame is complete
    }
    segment_ = Destination(seg, (header[3] & kFlagLast) != 0, events);
}

void FrameCollector::ParseRecvByte(uint8_t b, CollectorEvents& events) {
    if (m_CommMode == kWaitStart) {
        if (b != kStartMarker) {
            return;
        }
        m_CommMode = kInFrame;
    }
    // Store. Segment data goes where the message is assembled (into the frame buffer at its
    // place when it goes nowhere else, so that a rescan finds it); a frame whose L is known
    // ends or fails by L + 1, which the buffer holds.
    if (index_ >= kSegmentOffset && index_ <= FrameLength() && segment_ != nullptr) {
        segment_[index_ - kSegmentOffset] = b;
    } else if (index_ >= 0 && static_cast<size_t>(index_) < sizeof frame_) {
        frame_[index_] = b;
    }
    ++index_;
    if (index_ == kSegmentOffset && m_CommMode == kInFrame) {
        PrepareSegment(frame_, events);
    }
    if (m_CommMode == kInFrame) {
        // index_ counts this byte; three stored means the length is known.
        if (index_ == 3 && !LengthCanEnd(FrameLength())) {
            Fail();
        } else if (index_ >= 4 && index_ == FrameLength() + 2) {
            if (b == kEndMarker) {
                m_CommMode = kWaitChecksum;
            } else {
                Fail();
            }
        }
        return;
    }
    if (m_CommMode == kWaitChecksum) {
        index_ = 0;
        m_CommMode = kWaitStart;
        OnFrameComplete(events);
    }
}

void FrameCollector::AppendSegment(const uint8_t* data, size_t seg, bool last,
                                   CollectorEvents& events) {
    const size_t have = static_cast<size_t>(m_ReceiveFrameDataCounter);
    if (tooLong_ || have + seg > sizeof message_) {
        if (!tooLong_) {
            events.OnMessageTooLong(static_cast<int>(have + seg));
        }
        tooLong_ = true;
        return;
    }
    if (data != nullptr) {
        std::memcpy(Destination(seg, last, events), data, seg);
    }
    m_ReceiveFrameDataCounter = static_cast<int>(have + seg);
}

void FrameCollector::OnFrameComplete(CollectorEvents& events) {
    // Reaching state 6 needed the end marker at L + 1 inside the buffer, so the data bytes
    // 6 .. L are all in place (segment_), unless the frame is a repeat or the message too long.
    const size_t l = ReadU16(frame_ + 1);
    segment_ = nullptr;
    FinishFrame(frame_[3], frame_[5], l > 5 ? l - 5 : 0, nullptr, events);
}

void FrameCollector::FinishFrame(uint8_t flags, uint8_t seq, size_t seg, const uint8_t* data,
                                 CollectorEvents& events) {
    currentSeq_ = seq;
    const bool last = (flags & kFlagLast) != 0;
    if (!IsRepeat(flags, seq, previousSeq_) && seg > 0) {
        AppendSegment(data, seg, last, events);
    }
    if (last) {
        m_IsRecvFrame = 1;
    } else {
        events.OnMessageContinues(m_ReceiveFrameDataCounter);
    }
}

size_t FrameCollector::TakeWholeFrame(const uint8_t* p, size_t avail, CollectorEvents& events) {
    // The byte path takes a frame from its start marker to its checksum the same way when the
    // end marker sits at L + 1: nothing before it can end the frame, and the check after the
    // chunk never sees it. Short frames (L below 5) and frames cut by the chunk go that way.
    if (avail < 3) {
        return 0;
    }
    const int l = ReadS16(p + 1);
    if (l < 5 || static_cast<size_t>(l) + 2 > sizeof frame_ || static_cast<size_t>(l) + 3 > avail ||
        p[l + 1] != kEndMarker) {
        return 0;
    }
    const uint8_t flags = p[3];
    const size_t seg = static_cast<size_t>(l) - 5;
    if ((flags & kFlagLast) != 0 && seg > 0 && m_ReceiveFrameDataCounter == 0 && !tooLong_ &&
        !IsRepeat(flags, p[5], previousSeq_)) {
        // A whole message in one frame: handed over from the chunk, no copy here.
        currentSeq_ = p[5];
        events.OnMessage(p + kSegmentOffset, seg);
        return static_cast<size_t>(l) + 3;
    }
    FinishFrame(flags, p[5], seg, p + kSegmentOffset, events);
    DeliverIfReady(events); // a message the frame completed
    return static_cast<size_t>(l) + 3;
}

bool FrameCollector::TakeFrameHead(const uint8_t* p, size_t avail, CollectorEvents& events) {
    // A frame that goes on past the chunk: its six header bytes at once, when L says that
    // none of them can be the end marker.
    const int l = avail >= 3 ? ReadS16(p + 1) : 0;
    if (avail < static_cast<size_t>(kSegmentOffset) || l < 5 || !LengthCanEnd(l)) {
        return false;
    }
    std::memcpy(frame_, p, kSegmentOffset);
    index_ = kSegmentOffset;
    m_CommMode = kInFrame;
    // From the chunk: reading back what was just copied would wait for the copy's stores.
    PrepareSegment(p, events);
    return true;
}

bool FrameCollector::TakeFrameEnd(const uint8_t* p, size_t avail, CollectorEvents& events) {
    // The end marker at its place, offset L + 1, and the checksum after it: the frame is
    // complete, as the byte path would find it.
    if (m_CommMode != kInFrame || avail < 2 || p[0] != kEndMarker || index_ < 3 ||
        index_ != FrameLength() + 1 || static_cast<size_t>(index_) + 1 > sizeof frame_) {
        return false;
    }
    frame_[index_] = p[0];
    if (static_cast<size_t>(index_) + 1 < sizeof frame_) {
        frame_[index_ + 1] = p[1];
    }
    index_ = 0;
    m_CommMode = kWaitStart;
    OnFrameComplete(events);
    DeliverIfReady(events);
    return true;
}

void FrameCollector::DeliverIfReady(CollectorEvents& events) {
    if (m_IsRecvFrame == 0) {
        return;
    }
    if (!tooLong_) {
        const size_t len = static_cast<size_t>(m_ReceiveFrameDataCounter);
        if (roomSize_ > 0) {
            events.OnRoomMessage(len);
        } else {
            events.OnMessage(message_, len);
        }
    }
    // The room (used or not) is the events' again.
    assembly_ = message_;
    roomSize_ = 0;
    m_ReceiveFrameDataCounter = 0;
    m_IsRecvFrame = 0;
    tooLong_ = false;
}

void FrameCollector::Resynchronise(CollectorEvents& events) {
    // A frame fails at its L + 1 at the latest, so only the 4,500-byte rule is left here.
    if (index_ > static_cast<int>(kChunkLimit)) {
        events.OnOverrun(FrameLength(), index_);
        Rescan(events);
    }
}

uint8_t FrameCollector::HeldByte(int i) const {
    if (i >= kSegmentOffset && i <= FrameLength() && segment_ != nullptr) {
        return segment_[i - kSegmentOffset];
    }
    return static_cast<size_t>(i) < sizeof frame_ ? frame_[i] : 0;
}

size_t FrameCollector::SaveForRescan(int count) {
    const int last = std::min(count, static_cast<int>(sizeof rescan_));
    size_t n = 0;
    for (int i = 1; i < last; ++i) {
        rescan_[n++] = HeldByte(i);
    }
    return n;
}

void FrameCollector::DropFrame(CollectorEvents& events) {
    index_ = 0;
    m_CommMode = kWaitStart;
    segment_ = nullptr;
    // The message lost a frame: what was assembled of it is dropped too, or the next
    // message's frames would be appended to it and both be lost in one glued record.
    m_ReceiveFrameDataCounter = 0;
    m_IsRecvFrame = 0;
    tooLong_ = false;
    assembly_ = message_;
    roomSize_ = 0;
    events.OnFrameDropped();
}

void FrameCollector::Rescan(CollectorEvents& events) {
    if (m_CommMode == kWaitStart || index_ <= 0) {
        return;
    }
    const size_t n = SaveForRescan(index_);
    DropFrame(events);
    Scan(rescan_, n, nullptr, 0, events);
}

size_t FrameCollector::TakeDataRun(const uint8_t* bytes, size_t n, CollectorEvents& events) {
    // Inside a frame whose length is known, nothing before the end marker's offset L + 1 can
    // change the state (0x02 and 0x03 there are data), so those bytes are stored in one go:
    // the header into the frame buffer, the segment data where the message is assembled.
    // Past that offset nothing can end the frame any more: every byte is just counted.
    if (m_CommMode != kInFrame || index_ < 3) {
        return 0;
    }
    const int end_at = FrameLength() + 1;
    if (index_ < end_at) {
        size_t run = std::min(n, static_cast<size_t>(end_at - index_));
        if (index_ < kSegmentOffset) {
            run = std::min(run, static_cast<size_t>(kSegmentOffset - index_));
            std::memcpy(frame_ + index_, bytes, run);
            index_ += static_cast<int>(run);
            if (index_ == kSegmentOffset) {
                PrepareSegment(frame_, events);
            }
            return run;
        }
        // Data that goes nowhere else stays at its place in the frame buffer for a rescan.
        uint8_t* to = segment_ != nullptr ? segment_ + (index_ - kSegmentOffset) : frame_ + index_;
        std::memcpy(to, bytes, run);
        index_ += static_cast<int>(run);
        return run;
    }
    return 0; // the byte at L + 1 goes through the state machine
}

void FrameCollector::Scan(const uint8_t* a, size_t na, const uint8_t* b, size_t nb,
                          CollectorEvents& events) {
    const uint8_t* spans[2] = {a, b};
    size_t sizes[2] = {na, nb};
    // Where the frame being collected began: its span and offset, or span -1 when it began
    // before these bytes (its first `held` bytes are in the buffers).
    int startSpan = -1;
    size_t startAt = 0;
    const int held = m_CommMode == kWaitStart ? 0 : index_;
    int s = 0;
    size_t i = 0;
    for (;;) {
        if (failed_) {
            failed_ = false;
            if (startSpan >= 0) {
                s = startSpan;
                i = startAt + 1;
            } else {
                // Its earlier bytes first (saved before the drop), then these from the start.
                sizes[0] = SaveForRescan(held);
                spans[0] = rescan_;
                s = 0;
                i = 0;
            }
            DropFrame(events);
            startSpan = -1;
            continue;
        }
        if (i >= sizes[s]) {
            if (s == 1) {
                return;
            }
            s = 1;
            i = 0;
            continue;
        }
        const uint8_t* chunk = spans[s];
        const size_t n = sizes[s];
        if (m_CommMode == kWaitStart) {
            // Up to the next start marker nothing is kept. Frames usually follow each
            // other without a gap: look at the next byte before searching.
            if (chunk[i] != kStartMarker) {
                const void* start = std::memchr(chunk + i, kStartMarker, n - i);
                if (start == nullptr) {
                    i = n;
                    continue;
                }
                i = static_cast<size_t>(static_cast<const uint8_t*>(start) - chunk);
            }
            startSpan = s;
            startAt = i;
            if (const size_t whole = TakeWholeFrame(chunk + i, n - i, events)) {
                i += whole;
                continue;
            }
            if (TakeFrameHead(chunk + i, n - i, events)) {
                i += kSegmentOffset;
                // The data that follows the header in this chunk, in the same step.
                i += TakeDataRun(chunk + i, n - i, events);
                continue;
            }
        }
        // Data first: the end of a frame is tried once its data is in.
        const size_t run = TakeDataRun(chunk + i, n - i, events);
        i += run;
        if (TakeFrameEnd(chunk + i, n - i, events)) {
            i += 2;
            continue;
        }
        if (run > 0 || i >= n) {
            continue;
        }
        ParseRecvByte(chunk[i], events);
        DeliverIfReady(events);
        ++i;
    }
}

void FrameCollector::Feed(const uint8_t* chunk, size_t len, CollectorEvents& events) {
    while (len > 0) {
        const size_t n = len < kChunkLimit ? len : kChunkLimit;
        Scan(nullptr, 0, chunk, n, events);
        Resynchronise(events);
        chunk += n;
        len -= n;
    }
}

} // namespace tavlink
