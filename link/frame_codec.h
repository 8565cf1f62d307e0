// The VCI link's frame format, shared by the library and the simulator: the command
// checksum, the frame encoder with segmentation, and the receive collector that turns a byte
// stream back into messages. Pure code: no allocation, no OS, no locks.
//
// Frame: 02 | L (u16, data length + 5) | flags | class marker | sequence | data | 03 | sum8
// where sum8 is the low byte of the sum of every byte from L through the end marker.
#pragma once

#include "link/le_bytes.h"

#include <cstddef>
#include <cstdint>

namespace tavlink {

inline constexpr uint8_t kStartMarker = 0x02;
inline constexpr uint8_t kEndMarker = 0x03;
inline constexpr uint8_t kFlagLast = 0x80;   // last frame of a command or message
inline constexpr uint8_t kFlagRepeat = 0x40; // with sequence 0: a repeat that carries no data
inline constexpr uint8_t kClassJ2534 = 0xE0;
inline constexpr uint8_t kClassFirmware = 0x00;

inline constexpr size_t kCommandHeaderSize = 8;
inline constexpr size_t kMaxCommandSize = 4508; // a command or message, all frames together
inline constexpr size_t kSegmentLimit = 1100;   // data bytes in one frame
inline constexpr size_t kFrameOverhead = 8;     // marker, L, flags, class, seq, end, sum
inline constexpr size_t kMaxFrameSize = kSegmentLimit + kFrameOverhead; // 1,108
inline constexpr size_t kFrameBufferSize = 4520;                        // receive/send frame
inline constexpr size_t kChunkLimit = 4500; // bytes handled before each resynchronisation
// The largest L whose frame the receive buffer holds whole (end marker at L + 1).
inline constexpr int kMaxReceivedFrameL = static_cast<int>(kFrameBufferSize) - 2;

// Sum of len bytes, taken a word at a time (both checksums are sums of bytes).
uint32_t ByteSum(const uint8_t* bytes, size_t len);

// 16-bit sum of the command's bytes over len, taking the checksum field (offsets 6 and 7)
// as 0 whatever it holds. len below 8 sums what there is.
uint16_t CommandChecksum(const uint8_t* command, size_t len);

// Sets the checksum field of a command whose length field is filled in and stores the sum.
// Returns the checksum. The length field is trusted only up to capacity bytes.
uint16_t FinishCommand(uint8_t* command, size_t capacity);

// Low byte of the sum of frame[1] .. frame[L + 1].
uint8_t FrameChecksum(const uint8_t* frame, size_t frame_len);

// Writes one frame carrying data[0..len) into out. Returns the frame's size (len + 8), or 0
// when it does not fit into out_size or len is above 65,530 (L would not fit into 16 bits).
size_t BuildFrame(uint8_t* out, size_t out_size, const uint8_t* data, size_t len, uint8_t flags,
                  uint8_t class_marker, uint8_t sequence);

// How many data bytes the next frame carries when `sent` of `total` bytes went out already,
// and whether it is the last frame: the rest goes out as the last frame once it is no longer
// than `limit` (so exactly `limit` bytes is one last frame).
size_t NextSegment(size_t total, size_t sent, size_t limit, bool* last);

// Receives each finished frame. Return false to stop sending the rest.
using FrameSink = bool (*)(void* ctx, const uint8_t* frame, size_t len);

// Sends a whole command or message as frames of at most `limit` data bytes, built one after
// the other in frame_buf (at least limit + 8 bytes). *sequence is the number of the last frame
// sent; each frame takes the next one, wrapping after 255. Returns true when every frame was
// taken by the sink (also for len 0, which sends nothing); false when the sink refused one or
// the arguments cannot work (the frames after a refused one are not built).
bool EncodeFrames(const uint8_t* data, size_t len, uint8_t class_marker, uint8_t* sequence,
                  uint8_t* frame_buf, size_t frame_buf_size, FrameSink sink, void* ctx,
                  size_t limit = kSegmentLimit);

// What the collector reports besides complete messages. Only the message is required.
class CollectorEvents {
public:
    // A complete message: data[0..len), len at most kMaxCommandSize. The bytes are the
    // collector's or the chunk's and are valid only during the call.
    virtual void OnMessage(const uint8_t* data, size_t len) = 0;
    // Room of the events' own where the collector assembles the next message straight from
    // the chunks: at least size bytes that begin with what the room handed out before held.
    // nullptr: the collector assembles in its own buffer and calls OnMessage.
    virtual uint8_t* MessageRoom(size_t /*size*/) { return nullptr; }
    // The message assembled in the room is complete: its first len bytes. The room is the
    // events' again; the next message asks for a room anew.
    virtual void OnRoomMessage(size_t /*len*/) {}
    // A frame without the last-frame flag was collected; counter bytes are assembled so far.
    virtual void OnMessageContinues(int /*counter*/) {}
    // The collector was reset after a chunk because the frame ran past 4,500 bytes.
    virtual void OnOverrun(int /*frame_length*/, int /*index*/) {}
    // A message grew past kMaxCommandSize; it is dropped whole when its last frame comes.
    virtual void OnMessageTooLong(int /*counter*/) {}
    // A frame was dropped (it failed its end-marker check, or was given up); so was the
    // message being assembled. Its bytes after the start marker are scanned again.
    virtual void OnFrameDropped() {}

protected:
    ~CollectorEvents() = default;
};

// The receive byte collector. One instance per byte stream, used by one thread.
//
// States: 1 waits for a start marker, 5 collects a frame, 6 expects the frame checksum. An end
// marker counts only at offset L + 1; any other 0x02 or 0x03 inside the frame is data. A frame
// fails as soon as the byte at L + 1 is not an end marker, or as soon as its L cannot end it
// inside the frame buffer (below 2, above kMaxReceivedFrameL): it is dropped, with the message
// being assembled, and every byte after its start marker is scanned again, so that the frames
// a false start marker swallowed are found. The same happens to a frame still incomplete
// after a chunk at 4,500 bytes, and to one that Rescan gives up (the link does so when no
// byte came for a while). Checksums and class markers of received frames are not checked,
// so a false start marker whose L + 1 holds 0x03 passes as a frame. A message that would
// outgrow its buffer is dropped instead of being written past it.
// Segment data goes straight from the chunk to where the message is assembled (the events'
// room, or the collector's buffer), and a one-frame message that lies whole in its chunk is
// handed over from the chunk itself.
class FrameCollector {
public:
    static constexpr int kWaitStart = 1;
    static constexpr int kInFrame = 5;
    static constexpr int kWaitChecksum = 6;

    // Back to state 1 with nothing collected; the frame buffer is zeroed.
    void Reset();

    // Feeds one chunk; complete messages go to events in order. Chunks above 4,500 bytes are
    // handled as several chunks of at most 4,500.
    void Feed(const uint8_t* chunk, size_t len, CollectorEvents& events);

    // The check run after each chunk.
    void Resynchronise(CollectorEvents& events);
    // Gives up the frame being collected: dropped, and its bytes after the start marker are
    // scanned again. Nothing happens between frames.
    void Rescan(CollectorEvents& events);

    int mode() const { return m_CommMode; }
    int index() const { return index_; }
    int counter() const { return m_ReceiveFrameDataCounter; }
    bool message_ready() const { return m_IsRecvFrame != 0; }
    uint8_t sequence() const { return currentSeq_; }

private:
    // One byte through the state machine (no delivery); may fail the frame.
    void ParseRecvByte(uint8_t b, CollectorEvents& events);
    // Scans a then b, rescanning after every frame that fails.
    void Scan(const uint8_t* a, size_t na, const uint8_t* b, size_t nb, CollectorEvents& events);
    // Byte i of the frame being collected, wherever it was stored.
    uint8_t HeldByte(int i) const;
    // Copies the held bytes 1 .. count - 1 to rescan_; returns how many.
    size_t SaveForRescan(int count);
    // Drops the frame and the message being assembled.
    void DropFrame(CollectorEvents& events);
    void Fail() { failed_ = true; }
    static bool LengthCanEnd(int l) { return l >= 2 && l <= kMaxReceivedFrameL; }
    void OnFrameComplete(CollectorEvents& events);
    // The rules for a complete frame, wherever its bytes are: a repeat adds nothing, the last
    // frame completes the message and any other says that it goes on. data is nullptr when
    // the segment is in place already.
    void FinishFrame(uint8_t flags, uint8_t seq, size_t seg, const uint8_t* data,
                     CollectorEvents& events);
    // Stores the bytes that cannot change the state at once; returns how many it took.
    size_t TakeDataRun(const uint8_t* bytes, size_t n, CollectorEvents& events);
    // A whole frame at p (avail bytes from a start marker, in state 1) taken in one step;
    // 0 when it is not whole in the chunk or is one the byte path must handle.
    size_t TakeWholeFrame(const uint8_t* p, size_t avail, CollectorEvents& events);
    // The header of a frame that runs past the chunk, and the end of a frame (end marker and
    // checksum) in one step each; false when the byte path must take them.
    bool TakeFrameHead(const uint8_t* p, size_t avail, CollectorEvents& events);
    bool TakeFrameEnd(const uint8_t* p, size_t avail, CollectorEvents& events);
    // Segment data of a complete frame: appended, or reported when the message is too long.
    void AppendSegment(const uint8_t* data, size_t seg, bool last, CollectorEvents& events);
    void DeliverIfReady(CollectorEvents& events);
    // Where this frame's segment data goes, decided once its six header bytes are in.
    void PrepareSegment(const uint8_t* header, CollectorEvents& events);
    // Assembly space for seg more bytes at the counter; never null.
    uint8_t* Destination(size_t seg, bool last, CollectorEvents& events);
    int FrameLength() const { return ReadS16(frame_ + 1); }

    uint8_t frame_[kFrameBufferSize] = {};
    uint8_t rescan_[kFrameBufferSize] = {}; // bytes of a dropped frame being scanned again
    bool failed_ = false;
    uint8_t message_[kMaxCommandSize] = {};
    uint8_t* assembly_ = message_; // message_ or the events' room
    size_t roomSize_ = 0;          // size of the room, 0 when assembling in message_
    uint8_t* segment_ = nullptr;   // where the data of the frame being collected goes
    int index_ = 0;
    int m_CommMode = kWaitStart;
    int m_ReceiveFrameDataCounter = 0;
    int m_IsRecvFrame = 0;
    bool tooLong_ = false;
    uint8_t currentSeq_ = 0;
    const uint8_t previousSeq_ = 0; // fixed: the repeat rule compares with 0
};

} // namespace tavlink
