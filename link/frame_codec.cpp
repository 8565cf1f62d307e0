#include "link/frame_codec.h"

#include "link/le_bytes.h"

#include <algorithm>
#include <cstring>

namespace tavlink {

uint16_t CommandChecksum(const uint8_t* command, size_t len) {
    uint16_t sum = 0;
    for (size_t i = 0; i < len; ++i) {
        if (i == 6 || i == 7) {
            continue;
        }
        sum = static_cast<uint16_t>(sum + command[i]);
    }
    return sum;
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
    uint8_t sum = 0;
    // Offsets 1 .. L+1, that is everything but the start marker and the checksum itself.
    for (size_t i = 1; i + 1 < frame_len; ++i) {
        sum = static_cast<uint8_t>(sum + frame[i]);
    }
    return sum;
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
}

void FrameCollector::ParseRecvByte(uint8_t b, CollectorEvents& events) {
    if (m_CommMode == kWaitStart) {
        if (b != kStartMarker) {
            return;
        }
        m_CommMode = kInFrame;
    }
    // Store. A frame longer than the buffer keeps counting so that the check after the chunk
    // sees how far it ran, but nothing lands past the buffer's end.
    if (index_ >= 0 && static_cast<size_t>(index_) < sizeof frame_) {
        frame_[index_] = b;
    }
    if (index_ < 0x7FFFFFFF) {
        ++index_;
    }
    if (m_CommMode == kInFrame) {
        // index_ counts this byte; three stored before it means the length is known.
        if (b == kEndMarker && index_ >= 4 && static_cast<size_t>(index_) <= sizeof frame_) {
            const int l = ReadS16(frame_ + 1);
            if (index_ == l + 2) {
                m_CommMode = kWaitChecksum;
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

void FrameCollector::OnFrameComplete(CollectorEvents& events) {
    // Reaching state 6 needed the end marker at L + 1 inside the buffer, so the data bytes
    // 6 .. L are all stored.
    const size_t l = ReadU16(frame_ + 1);
    const uint8_t flags = frame_[3];
    currentSeq_ = frame_[5];
    const bool repeat = (flags & kFlagRepeat) != 0 && currentSeq_ == previousSeq_;
    if (!repeat && l > 5) {
        const size_t seg = l - 5;
        const size_t have = static_cast<size_t>(m_ReceiveFrameDataCounter);
        if (tooLong_ || have + seg > sizeof message_) {
            if (!tooLong_) {
                events.OnMessageTooLong(static_cast<int>(have + seg));
            }
            tooLong_ = true;
        } else {
            std::memcpy(message_ + have, frame_ + 6, seg);
            m_ReceiveFrameDataCounter = static_cast<int>(have + seg);
        }
    }
    if ((flags & kFlagLast) != 0) {
        m_IsRecvFrame = 1;
    } else {
        events.OnMessageContinues(m_ReceiveFrameDataCounter);
    }
}

void FrameCollector::DeliverIfReady(CollectorEvents& events) {
    if (m_IsRecvFrame == 0) {
        return;
    }
    if (!tooLong_) {
        events.OnMessage(message_, static_cast<size_t>(m_ReceiveFrameDataCounter));
    }
    m_ReceiveFrameDataCounter = 0;
    m_IsRecvFrame = 0;
    tooLong_ = false;
}

void FrameCollector::Resynchronise(CollectorEvents& events) {
    bool dropped = false;
    if (index_ > 4) {
        const int l = ReadS16(frame_ + 1);
        if (l < index_ - 2) {
            dropped = true;
        }
    }
    if (!dropped && index_ > static_cast<int>(kChunkLimit)) {
        events.OnOverrun(ReadS16(frame_ + 1), index_);
        dropped = true;
    }
    if (dropped) {
        index_ = 0;
        m_CommMode = kWaitStart;
        // The message lost a frame: what was assembled of it is dropped too, or the next
        // message's frames would be appended to it and both be lost in one glued record.
        m_ReceiveFrameDataCounter = 0;
        tooLong_ = false;
    }
}

size_t FrameCollector::TakeDataRun(const uint8_t* bytes, size_t n) {
    // Inside a frame whose length is known, nothing before the end marker's offset L + 1 can
    // change the state (0x02 and 0x03 there are data), so those bytes are stored in one go.
    // Past that offset nothing can end the frame any more: every byte is just counted.
    if (m_CommMode != kInFrame || index_ < 3) {
        return 0;
    }
    const int end_at = ReadS16(frame_ + 1) + 1;
    size_t run = n;
    if (index_ < end_at) {
        run = std::min(n, static_cast<size_t>(end_at - index_));
    } else if (index_ == end_at) {
        return 0; // the byte at L + 1 goes through the state machine
    }
    const size_t room = static_cast<size_t>(index_) < sizeof frame_
                            ? sizeof frame_ - static_cast<size_t>(index_)
                            : 0;
    const size_t stored = std::min(run, room);
    if (stored > 0) {
        std::memcpy(frame_ + index_, bytes, stored);
    }
    const size_t limit = static_cast<size_t>(0x7FFFFFFF - index_);
    index_ += static_cast<int>(std::min(run, limit));
    return run;
}

void FrameCollector::Feed(const uint8_t* chunk, size_t len, CollectorEvents& events) {
    while (len > 0) {
        const size_t n = len < kChunkLimit ? len : kChunkLimit;
        for (size_t i = 0; i < n;) {
            const size_t run = TakeDataRun(chunk + i, n - i);
            if (run > 0) {
                i += run;
                continue;
            }
            ParseRecvByte(chunk[i], events);
            DeliverIfReady(events);
            ++i;
        }
        Resynchronise(events);
        chunk += n;
        len -= n;
    }
}

} // namespace tavlink
