#include "core/message_commands.h"

#include <cstring>

namespace {

constexpr uint32_t kChannelByteMask = 0x00FFFFFFu;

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

bool CopyReceivedRecord(const uint8_t* block, std::size_t blockSize, PASSTHRU_MSG* out) {
    if (block == nullptr || out == nullptr || blockSize < kRxRecordMinLength) {
        return false;
    }
    const std::size_t length = tavlink::ReadU16(block);
    if (length < kRxRecordMinLength || length - kRxRecordMsgOffset > sizeof(PASSTHRU_MSG) ||
        length > blockSize) {
        return false;
    }
    const uint8_t* m = block + kRxRecordMsgOffset;
    out->ProtocolID = tavlink::ReadU32(m) & kChannelByteMask;
    out->RxStatus = tavlink::ReadU32(m + 4);
    out->TxFlags = tavlink::ReadU32(m + 8);
    out->Timestamp = tavlink::ReadU32(m + 12);
    out->DataSize = tavlink::ReadU32(m + 16);
    out->ExtraDataIndex = tavlink::ReadU32(m + 20);
    const std::size_t dataBytes = length - kRxRecordMinLength; // at most kPassThruDataSize
    std::memcpy(out->Data, m + kMsgHeaderSize, dataBytes);     // plain bytes, bounded above
    return true;
}
