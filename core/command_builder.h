// Builds one VCI command in a 4,508-byte buffer: the 8-byte header (length, function code,
// command field, checksum) and a little-endian payload. Every write is bounded by the buffer:
// a payload that does not fit marks the builder failed instead of writing past its end.
#pragma once

#include "link/frame_codec.h"
#include "link/le_bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

inline constexpr std::size_t kCommandHeaderSize = 8;
inline constexpr std::size_t kMaxCommandSize = 4508;

// Function codes of the commands the core sends.
enum : uint16_t {
    kFnFirmwareVersion = 0x0345,
    kFnOpen = 0x1000,
    kFnClose = 0x1001,
    kFnConnect = 0x1002,
    kFnDisconnect = 0x1003,
    kFnReceivedMessage = 0x1004,
    kFnWrite = 0x1005,
    kFnStartPeriodic = 0x1006,
    kFnStopPeriodic = 0x1007,
    kFnStartFilter = 0x1008,
    kFnStopFilter = 0x1009,
    kFnProgrammingVoltage = 0x100A,
    kFnIoctl = 0x100D,
};

class CommandBuilder {
public:
    explicit CommandBuilder(uint16_t functionCode, uint16_t commandField = 0) {
        tavlink::WriteU16(&buf_[2], functionCode);
        tavlink::WriteU16(&buf_[4], commandField);
    }

    void PutU32(uint32_t value) {
        if (Reserve(4)) {
            tavlink::WriteU32(&buf_[size_], value);
            size_ += 4;
        }
    }

    void PutBytes(const void* data, std::size_t count) {
        if (count == 0 || !Reserve(count)) {
            return;
        }
        std::memcpy(&buf_[size_], data, count);
        size_ += count;
    }

    // Writes the length and the checksum; the command is then ready for SendFrame.
    const uint8_t* Finish() {
        tavlink::WriteU16(&buf_[0], static_cast<uint16_t>(size_));
        tavlink::FinishCommand(buf_.data(), size_);
        return buf_.data();
    }

    bool ok() const { return ok_; }
    std::size_t size() const { return size_; }
    const uint8_t* data() const { return buf_.data(); }

private:
    bool Reserve(std::size_t count) {
        if (!ok_ || count > kMaxCommandSize - size_) {
            ok_ = false;
            return false;
        }
        return true;
    }

    std::array<uint8_t, kMaxCommandSize> buf_{};
    std::size_t size_ = kCommandHeaderSize;
    bool ok_ = true;
};

// A finished command whose payload is the given u32 values, in order.
inline CommandBuilder BuildWordsCommand(uint16_t functionCode,
                                        std::initializer_list<uint32_t> words) {
    CommandBuilder cmd(functionCode);
    for (const uint32_t word : words) {
        cmd.PutU32(word);
    }
    cmd.Finish();
    return cmd;
}
