// Channel connect and disconnect.
#include "core/c2534_comm.h"
#include "core/core_commands.h"
#include "link/uart_comm_tav.h"
#include "logs/logs.h"
#include "os/thread.h"

namespace {

constexpr uint32_t kPlaceholderDelayMs = 1000;
constexpr uint32_t kConnectDelayMs = 300;
constexpr int kConnectAnswerWaitMs = 12000;
constexpr int kDisconnectAnswerWaitMs = 1000;
constexpr int kDisconnectSecondWaitMs = 500;
constexpr int kDisconnectSecondWantedCount = 100;

// The host that opens the low-speed buses itself gets them as channels of the library only.
bool IsPlaceholderProtocol(uint32_t protocolId) {
    return g_PduHostFlag == 1 && protocolId < CAN;
}

} // namespace

J2534_STATUS C2534Comm::PassThruConnect(J2534_U32 DeviceID, J2534_U32 ProtocolID, J2534_U32 Flags,
                                        J2534_U32 BaudRate, J2534_U32* pChannelID) {
    if (pChannelID == nullptr) {
        return Refuse(ERR_NULL_PARAMETER);
    }
    CUartCommTav* link = m_pUartComm;
    if (link->isconnect == 0) {
        return Refuse(ERR_DEVICE_NOT_CONNECTED);
    }

    const bool placeholder = IsPlaceholderProtocol(ProtocolID);
    if (placeholder) {
        os::sleep_ms(kPlaceholderDelayMs);
    }
    // Entry 0 is never handed out: with every slot taken the connect is refused rather than
    // run on an entry nobody reserved.
    const int slot = link->m_Channels.GetNewChannelID(ProtocolID);
    if (slot == 0) {
        *pChannelID = 0;
        return Refuse(ERR_EXCEEDED_LIMIT);
    }
    WriteDebugLine("GetNewChannelID %d OK", slot);
    const auto channelId = static_cast<uint32_t>(slot);
    ChannelEntry* entry = link->m_Channels.Entry(channelId);
    *pChannelID = channelId;
    if (placeholder) {
        entry->placeholder = 1;
        m_LastError = 0;
        return STATUS_NOERROR;
    }

    const uint32_t key = entry->key;
    const CommandBuilder cmd = BuildConnectCommand(key, Flags, BaudRate);
    os::sleep_ms(kConnectDelayMs);
    const Exchange answer = SendCommand(cmd, kConnectAnswerWaitMs, key, kFnConnect);
    // A channel the VCI did not open is no channel: its slot is free again, whatever failed.
    auto freeSlot = [&] {
        link->m_Channels.ReleaseChannelID(channelId);
        *pChannelID = 0;
    };
    switch (answer.outcome) {
    case Outcome::NoAnswer:
        freeSlot();
        return Failed(answer, ERR_FAILED);
    case Outcome::NotSent:
    case Outcome::NotConnected:
        freeSlot();
        return Failed(answer);
    case Outcome::Ok:
        if (answer.status != 0) {
            freeSlot();
            return VciRefused(answer.status);
        }
        m_VciErrorValue = answer.status;
        break;
    case Outcome::NotQueued:
        break; // the VCI answered: the channel is open
    }
    m_LastError = 0;
    return STATUS_NOERROR;
}

J2534_STATUS C2534Comm::PassThruDisconnect(J2534_U32 ChannelID) {
    CUartCommTav* link = m_pUartComm;
    ChannelEntry* entry = ConnectedChannel(ChannelID);
    if (entry == nullptr) {
        return Refuse(ERR_INVALID_CHANNEL_ID);
    }
    if (link->isconnect == 0) {
        return Refuse(ERR_DEVICE_NOT_CONNECTED);
    }
    const uint32_t key = entry->key;
    // Only this channel's IDs go: the other channels' filters and periodic messages are
    // still live on the VCI.
    auto freeChannel = [&] {
        link->m_FilterIds.ReleaseChannel(ChannelID);
        link->m_PeriodicIds.ReleaseChannel(ChannelID);
        link->m_Channels.ReleaseChannelID(ChannelID);
        link->PurgeQueues(key);
        m_LastError = 0;
    };
    if (entry->placeholder == 1) {
        freeChannel();
        return STATUS_NOERROR;
    }

    // The command names no channel (the firmware has only ever been sent 0 there); the
    // answer is still awaited under this channel's key.
    Exchange answer =
        SendCommand(BuildDisconnectCommand(), kDisconnectAnswerWaitMs, key, kFnDisconnect);
    if (answer.outcome == Outcome::NotQueued) {
        int received = 0;
        const int got = link->ReadFrame2534(kDisconnectSecondWaitMs, key, kFnDisconnect,
                                            kDisconnectSecondWantedCount, &received);
        if ((got == 1 || received > 0) && TakeAnswer(key, kFnDisconnect, &answer.status)) {
            answer.outcome = Outcome::Ok;
        } else if (link->isconnect == 0) {
            answer.outcome = Outcome::NotConnected;
        }
    }
    switch (answer.outcome) {
    case Outcome::Ok:
        break;
    case Outcome::NoAnswer:
    case Outcome::NotQueued:
        link->PurgeQueues(key);
        return Failed(answer, ERR_FAILED);
    case Outcome::NotSent:
    case Outcome::NotConnected:
        return Failed(answer);
    }
    m_VciErrorValue = answer.status;
    freeChannel();
    return STATUS_NOERROR;
}
