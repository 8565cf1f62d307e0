#include "core/ioctl_records.h"

#include "core/message_commands.h"

#include <algorithm>

namespace {

constexpr int kShortWaitMs = 1000;
constexpr int kMakerWaitMs = 2000;
constexpr int kLongWaitMs = 10000;

constexpr std::size_t kAnswerIdOffset = 12;
constexpr std::size_t kAnswerResultOffset = 16;

// Entries of `entrySize` bytes from offset 20 that the answer really holds.
std::size_t EntriesHeld(std::size_t length, std::size_t entrySize) {
    constexpr std::size_t first = kAnswerResultOffset + 4;
    return length > first ? (length - first) / entrySize : 0;
}

// Copies the entries an answer announces at offset 16 into the caller's array: no more than
// the caller has room for (0 without an array) or the answer really holds. *count becomes
// the number copied; fewer than announced is an overflow, none announced empty.
template <typename PutEntry>
J2534_STATUS ApplyEntries(const uint8_t* block, std::size_t length, std::size_t entrySize,
                          std::size_t room, J2534_U32* count, PutEntry put) {
    const uint32_t n = tavlink::ReadU32(block + kAnswerResultOffset);
    if (n == 0) {
        *count = 0;
        return ERR_BUFFER_EMPTY;
    }
    const std::size_t copied = std::min<std::size_t>({n, room, EntriesHeld(length, entrySize)});
    for (std::size_t i = 0; i < copied; ++i) {
        put(i, block + kAnswerResultOffset + 4 + entrySize * i);
    }
    *count = static_cast<J2534_U32>(copied);
    return copied < n ? ERR_BUFFER_OVERFLOW : STATUS_NOERROR;
}

J2534_STATUS ApplyConfigList(const uint8_t* block, std::size_t length, SCONFIG_LIST* list) {
    if (list == nullptr) {
        return STATUS_NOERROR;
    }
    return ApplyEntries(block, length, 8, list->ConfigPtr != nullptr ? list->NumOfParams : 0,
                        &list->NumOfParams, [list](std::size_t i, const uint8_t* entry) {
                            list->ConfigPtr[i].Parameter = tavlink::ReadU32(entry);
                            list->ConfigPtr[i].Value = tavlink::ReadU32(entry + 4);
                        });
}

J2534_STATUS ApplyParamList(const uint8_t* block, std::size_t length, SPARAM_LIST* list) {
    if (list == nullptr) {
        return STATUS_NOERROR;
    }
    return ApplyEntries(block, length, 12, list->ParamPtr != nullptr ? list->NumOfParams : 0,
                        &list->NumOfParams, [list](std::size_t i, const uint8_t* entry) {
                            list->ParamPtr[i].Parameter = tavlink::ReadU32(entry);
                            list->ParamPtr[i].Value = tavlink::ReadU32(entry + 4);
                            list->ParamPtr[i].Supported = tavlink::ReadU32(entry + 8);
                        });
}

// roomWhenZero: the room a NumOfBytes of 0 stands for.
J2534_STATUS ApplyByteArray(const uint8_t* block, std::size_t length, SBYTE_ARRAY* bytes,
                            std::size_t roomWhenZero) {
    if (bytes == nullptr) {
        return STATUS_NOERROR;
    }
    std::size_t room = bytes->NumOfBytes != 0 ? bytes->NumOfBytes : roomWhenZero;
    if (bytes->BytePtr == nullptr) {
        room = 0;
    }
    return ApplyEntries(
        block, length, 1, room, &bytes->NumOfBytes,
        [bytes](std::size_t i, const uint8_t* entry) { bytes->BytePtr[i] = entry[0]; });
}

J2534_STATUS ApplyMessage(const uint8_t* block, std::size_t length, PASSTHRU_MSG* out) {
    if (out == nullptr) {
        return STATUS_NOERROR; // the caller did not want the response
    }
    PASSTHRU_MSG msg{};
    const std::size_t held = length > kAnswerResultOffset ? length - kAnswerResultOffset : 0;
    if (held >= kMsgHeaderSize) {
        ReadReceivedMessage(block + kAnswerResultOffset, held, &msg);
    }
    *out = msg;
    return msg.DataSize == 0 ? ERR_BUFFER_EMPTY : STATUS_NOERROR;
}

} // namespace

bool FindIoctlControl(uint32_t ioctlId, IoctlControl* out) {
    IoctlControl c;
    switch (ioctlId) {
    case GET_CONFIG:
    case SET_CONFIG:
        c = {kLongWaitMs, IoctlPayload::ConfigList};
        break;
    case FIVE_BAUD_INIT:
    case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
    case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
    case kIoctlMakerBytesA:
    case kIoctlMakerBytesB:
        c = {kLongWaitMs, IoctlPayload::ByteArray};
        break;
    case FAST_INIT:
        c = {kLongWaitMs, IoctlPayload::Message};
        break;
    case GET_DEVICE_INFO:
        c = {kMakerWaitMs, IoctlPayload::ParamList};
        break;
    case READ_VBATT:
    case CLEAR_TX_BUFFER:
    case CLEAR_RX_BUFFER:
    case CLEAR_PERIODIC_MSGS:
    case CLEAR_MSG_FILTERS:
    case CLEAR_FUNCT_MSG_LOOKUP_TABLE:
    case READ_PROG_VOLTAGE:
        c = {kShortWaitMs, IoctlPayload::None};
        break;
    case kIoctlMaker0:
    case kIoctlMaker0 + 1:
    case kIoctlMaker0 + 3:
    case kIoctlMaker0 + 4:
    case kIoctlMaker0 + 7:
    case kIoctlMaker0 + 8:
        c = {kMakerWaitMs, IoctlPayload::None};
        break;
    default:
        return false;
    }
    if (out != nullptr) {
        *out = c;
    }
    return true;
}

J2534_STATUS BuildIoctlCommand(uint32_t ioctlId, uint32_t channelId, const void* pInput,
                               const void* pOutput, CommandBuilder* cmd) {
    IoctlControl control;
    if (!FindIoctlControl(ioctlId, &control)) {
        return ERR_INVALID_IOCTL_ID;
    }
    cmd->PutU32(ioctlId);
    switch (control.payload) {
    case IoctlPayload::ConfigList: {
        const auto* list = static_cast<const SCONFIG_LIST*>(pInput);
        if (list == nullptr || (list->NumOfParams > 0 && list->ConfigPtr == nullptr)) {
            return ERR_NULL_PARAMETER;
        }
        // Checked before anything is read: a count beyond the buffer is refused.
        if (list->NumOfParams > (kMaxCommandSize - 16) / 8) {
            return ERR_INVALID_MSG;
        }
        cmd->PutU32(list->NumOfParams);
        for (J2534_U32 i = 0; i < list->NumOfParams; ++i) {
            cmd->PutU32(list->ConfigPtr[i].Parameter);
            cmd->PutU32(list->ConfigPtr[i].Value);
        }
        break;
    }
    case IoctlPayload::ByteArray: {
        const auto* bytes = static_cast<const SBYTE_ARRAY*>(pInput);
        if (bytes == nullptr || (bytes->NumOfBytes > 0 && bytes->BytePtr == nullptr)) {
            return ERR_NULL_PARAMETER;
        }
        // The controls that answer with bytes write them into pOutput; the key bytes of
        // FIVE_BAUD_INIT always need somewhere to go.
        const bool answersBytes = ioctlId == FIVE_BAUD_INIT || ioctlId == kIoctlMakerBytesA ||
                                  ioctlId == kIoctlMakerBytesB;
        const auto* out = static_cast<const SBYTE_ARRAY*>(pOutput);
        if (answersBytes &&
            (out == nullptr || (ioctlId == FIVE_BAUD_INIT && out->BytePtr == nullptr))) {
            return ERR_NULL_PARAMETER;
        }
        if (bytes->NumOfBytes > kMaxCommandSize - 16) {
            return ERR_INVALID_MSG;
        }
        cmd->PutU32(bytes->NumOfBytes);
        cmd->PutBytes(bytes->BytePtr, bytes->NumOfBytes);
        break;
    }
    case IoctlPayload::Message: {
        const auto* msg = static_cast<const PASSTHRU_MSG*>(pInput);
        if (msg == nullptr) {
            for (std::size_t i = 0; i < kMsgHeaderSize / 4; ++i) {
                cmd->PutU32(0); // an all-zero message header
            }
        } else {
            if (!DataSizeFits(*msg)) {
                return ERR_INVALID_MSG;
            }
            PutMessage(*cmd, *msg, channelId);
        }
        break;
    }
    case IoctlPayload::ParamList: {
        const auto* list = static_cast<const SPARAM_LIST*>(pOutput);
        if (list == nullptr || (list->NumOfParams > 0 && list->ParamPtr == nullptr)) {
            return ERR_NULL_PARAMETER;
        }
        if (list->NumOfParams > (kMaxCommandSize - 16) / 12) {
            return ERR_INVALID_MSG;
        }
        cmd->PutU32(list->NumOfParams);
        for (J2534_U32 i = 0; i < list->NumOfParams; ++i) {
            cmd->PutU32(list->ParamPtr[i].Parameter);
            cmd->PutU32(list->ParamPtr[i].Value);
            cmd->PutU32(list->ParamPtr[i].Supported);
        }
        break;
    }
    case IoctlPayload::None:
        break;
    }
    if (!cmd->ok()) {
        return ERR_INVALID_MSG;
    }
    cmd->Finish();
    return STATUS_NOERROR;
}

J2534_STATUS ApplyIoctlAnswer(uint32_t requestedId, const uint8_t* block, std::size_t blockSize,
                              void* pInput, void* pOutput, IoctlAnswer* answer) {
    *answer = {};
    if (block == nullptr || blockSize < kAnswerResultOffset + 4) {
        return STATUS_NOERROR;
    }
    const std::size_t length = std::min<std::size_t>(tavlink::ReadU16(block), blockSize);
    answer->vciError = tavlink::ReadU32(block + 8);
    answer->ioctlId = tavlink::ReadU32(block + kAnswerIdOffset);
    switch (answer->ioctlId) {
    case CLEAR_RX_BUFFER:
        answer->cleanUp = IoctlCleanUp::PurgeReceived;
        break;
    case CLEAR_PERIODIC_MSGS:
        answer->cleanUp = IoctlCleanUp::ReleasePeriodicIds;
        break;
    case CLEAR_MSG_FILTERS:
        answer->cleanUp = IoctlCleanUp::ReleaseFilterIds;
        break;
    default:
        break;
    }
    // A late answer of an earlier control is no result of this call: its records may be of
    // another type.
    if (answer->ioctlId != requestedId) {
        return STATUS_NOERROR;
    }
    switch (answer->ioctlId) {
    case GET_CONFIG:
        return ApplyConfigList(block, length, static_cast<SCONFIG_LIST*>(pInput));
    case READ_VBATT:
    case READ_PROG_VOLTAGE:
        if (pOutput != nullptr) {
            *static_cast<J2534_U32*>(pOutput) = tavlink::ReadU32(block + kAnswerResultOffset);
        }
        return STATUS_NOERROR;
    case FIVE_BAUD_INIT:
        // Applications pass NumOfBytes 0 with room for the two key bytes.
        return ApplyByteArray(block, length, static_cast<SBYTE_ARRAY*>(pOutput), kFiveBaudKeyBytes);
    case kIoctlMakerBytesA:
    case kIoctlMakerBytesB:
        return ApplyByteArray(block, length, static_cast<SBYTE_ARRAY*>(pOutput), 0);
    case FAST_INIT:
        return ApplyMessage(block, length, static_cast<PASSTHRU_MSG*>(pOutput));
    case GET_DEVICE_INFO:
        return ApplyParamList(block, length, static_cast<SPARAM_LIST*>(pOutput));
    default:
        return STATUS_NOERROR;
    }
}

void PlaceholderGetConfig(SCONFIG_LIST* list) {
    if (list == nullptr || list->ConfigPtr == nullptr) {
        return;
    }
    for (J2534_U32 i = 0; i < list->NumOfParams; ++i) {
        if (list->ConfigPtr[i].Parameter == DATA_RATE) {
            list->ConfigPtr[i].Value = kPlaceholderDataRate;
        }
    }
}
