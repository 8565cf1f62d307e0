// The commands of the messaging operations (write, filters, periodic messages, ioctl) and the
// reading of the records the VCI sends back. Pure: no link, no clock, no logs.
#pragma once

#include "core/command_builder.h"
#include "j2534/j2534_api.h"

#include <cstddef>
#include <cstdint>

// A message in a command: its 24-byte header, then DataSize data bytes.
inline constexpr std::size_t kMsgHeaderSize = 24;
// A received-message record: command header, VCI value, then the message from offset 12.
inline constexpr std::size_t kRxRecordMsgOffset = 12;
inline constexpr std::size_t kRxRecordMinLength = kRxRecordMsgOffset + kMsgHeaderSize;

// A DataSize that the Data array of a PASSTHRU_MSG can hold.
inline bool DataSizeFits(const PASSTHRU_MSG& msg) {
    return msg.DataSize <= kPassThruDataSize;
}

// A message of the channel's own protocol: its whole ProtocolID is the one the channel was
// connected with (a stray top byte would land in the command's channel byte).
inline bool OfChannelProtocol(const PASSTHRU_MSG& msg, uint32_t channelKey) {
    return msg.ProtocolID == (channelKey & 0x00FFFFFFu);
}

// Appends the message's header, ProtocolID with channelId in bits 24-31, and its data.
// DataSize must fit (DataSizeFits); a command that outgrows its buffer is marked failed.
void PutMessage(CommandBuilder& cmd, const PASSTHRU_MSG& msg, uint32_t channelId);

// One write command; remaining = messages that follow in the batch (cut to 16 bits).
CommandBuilder BuildWriteCommand(const PASSTHRU_MSG& msg, uint32_t channelId, uint32_t remaining);
// The mask, pattern and flow-control messages that are given go in that order; the
// flow-control message only for a FLOW_CONTROL_FILTER.
CommandBuilder BuildStartFilterCommand(uint32_t channelId, uint32_t filterType, uint32_t filterId,
                                       const PASSTHRU_MSG* mask, const PASSTHRU_MSG* pattern,
                                       const PASSTHRU_MSG* flowControl);
CommandBuilder BuildStopFilterCommand(uint32_t channelId, uint32_t filterId);
// Without a message the command ends after the interval.
CommandBuilder BuildStartPeriodicCommand(uint32_t channelId, uint32_t msgId, uint32_t interval,
                                         const PASSTHRU_MSG* msg);
CommandBuilder BuildStopPeriodicCommand(uint32_t channelId, uint32_t msgId);

// Reads a message the VCI sends back (its 24-byte header, then data; `held` bytes in all, at
// least the header) into out: the header fields, ProtocolID without its channel byte, and the
// data bytes held (at most the Data array; the rest of it is not written). What applications
// rely on holds whatever the VCI wrote: DataSize is no more than the data bytes held, and a
// message (no indication bit in RxStatus) whose ExtraDataIndex is 0 or beyond its data has
// ExtraDataIndex = DataSize; an indication's stays 0 (or within the data it has).
void ReadReceivedMessage(const uint8_t* m, std::size_t held, PASSTHRU_MSG* out);

// Copies a received-message record (4,508-byte block, length at offset 0) into out, as
// ReadReceivedMessage reads it. A record shorter than a message header, or longer than one
// PASSTHRU_MSG, is left alone: false, out untouched.
bool CopyReceivedRecord(const uint8_t* block, std::size_t blockSize, PASSTHRU_MSG* out);
