#include "core/message_commands.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kChannelByteMask = 0x00FFFFFFu;
// RxStatus bits of the indications, which report an event rather than carry a message.
constexpr uint32_t kIndicationBits = START_OF_MESSAGE | RX_BREAK | TX_INDICATION;

} // namespace

void PutMessage(CommandBuilder& cmd, const PASSTHRU_MSG& msg, uint32_t channelId) {
    cmd.PutU32(msg.ProtocolID | (channelId << 24));
    cmd.PutU32(msg.RxStatus);
    cmd.PutU32(msg.TxFlags);
    cmd.PutU32(msg.Timestamp);
    cmd.PutU32(msg.DataSize);
    cmd.PutU32(msg.ExtraDataIndex);
    if (DataSizeFits(msg)) {
        cmd.PutBytes(msg.Data, msg.DataSize);
    } else {
        cmd.PutBytes(msg.Data, kMaxCommandSize); // cannot fit: marks the command failed
    }
}

CommandBuilder BuildWriteCommand(const PASSTHRU_MSG& msg, uint32_t channelId, uint32_t remaining) {
    CommandBuilder cmd(kFnWrite, static_cast<uint16_t>(remaining & 0xFFFFu));
    PutMessage(cmd, msg, channelId);
    cmd.Finish();
    return cmd;
}

CommandBuilder BuildStartFilterCommand(uint32_t channelId, uint32_t filterType, uint32_t filterId,
                                       const PASSTHRU_MSG* mask, const PASSTHRU_MSG* pattern,
                                       const PASSTHRU_MSG* flowControl) {
    CommandBuilder cmd(kFnStartFilter);
    cmd.PutU32(channelId);
    cmd.PutU32(filterType);
    cmd.PutU32(filterId);
    if (mask != nullptr) {
        PutMessage(cmd, *mask, channelId);
    }
    if (pattern != nullptr) {
        PutMessage(cmd, *pattern, channelId);
    }
    if (flowControl != nullptr && filterType == FLOW_CONTROL_FILTER) {
        PutMessage(cmd, *flowControl, channelId);
    }
    cmd.Finish();
    return cmd;
}

CommandBuilder BuildStopFilterCommand(uint32_t channelId, uint32_t filterId) {
    return BuildWordsCommand(kFnStopFilter, {channelId, filterId});
}

CommandBuilder BuildStartPeriodicCommand(uint32_t channelId, uint32_t msgId, uint32_t interval,
                                         const PASSTHRU_MSG* msg) {
    CommandBuilder cmd(kFnStartPeriodic);
    cmd.PutU32(channelId);
    cmd.PutU32(msgId);
    cmd.PutU32(interval);
    if (msg != nullptr) {
        PutMessage(cmd, *msg, channelId);
    }
    cmd.Finish();
    return cmd;
}

CommandBuilder BuildStopPeriodicCommand(uint32_t channelId, uint32_t msgId) {
    return BuildWordsCommand(kFnStopPeriodic, {channelId, msgId});
}

void ReadReceivedMessage(const uint8_t* m, std::size_t held, PASSTHRU_MSG* out) {
    out->ProtocolID = tavlink::ReadU32(m) & kChannelByteMask;
    out->RxStatus = tavlink::ReadU32(m + 4);
    out->TxFlags = tavlink::ReadU32(m + 8);
    out->Timestamp = tavlink::ReadU32(m + 12);
    const std::size_t dataBytes = std::min(held - kMsgHeaderSize, kPassThruDataSize);
    // A DataSize beyond the bytes that came would send the application reading past them.
    out->DataSize = std::min(tavlink::ReadU32(m + 16), static_cast<uint32_t>(dataBytes));
    const uint32_t extra = tavlink::ReadU32(m + 20);
    if ((out->RxStatus & kIndicationBits) != 0) {
        out->ExtraDataIndex = extra <= out->DataSize ? extra : 0;
    } else {
        // Received messages carry no extra data unless the VCI says where it starts.
        out->ExtraDataIndex = extra == 0 || extra > out->DataSize ? out->DataSize : extra;
    }
    std::memcpy(out->Data, m + kMsgHeaderSize, dataBytes); // plain bytes, bounded above
}

bool CopyReceivedRecord(const uint8_t* block, std::size_t blockSize, PASSTHRU_MSG* out) {
    if (block == nullptr || out == nullptr || blockSize < kRxRecordMinLength) {
        return false;
    }
    const std::size_t length = tavlink::ReadU16(block);
    if (length < kRxRecordMinLength || length - kRxRecordMsgOffset > sizeof(PASSTHRU_MSG) ||
        length > blockSize) {
        return false;
    }
    ReadReceivedMessage(block + kRxRecordMsgOffset, length - kRxRecordMsgOffset, out);
    return true;
}
