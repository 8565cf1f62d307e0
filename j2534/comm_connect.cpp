// Channel connect and disconnect.
#include "j2534/c2534_comm.h"
#include "j2534/core_commands.h"
#include "link/uart_comm_tav.h"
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
        m_LastError = static_cast<uint32_t>(ERR_NULL_PARAMETER);
        return ERR_NULL_PARAMETER;
    }
    CUartCommTav* link = m_pUartComm;
    if (link->isconnect == 0) {
        m_LastError = static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED);
        return ERR_DEVICE_NOT_CONNECTED;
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
        m_LastError = static_cast<uint32_t>(ERR_EXCEEDED_LIMIT);
        return ERR_EXCEEDED_LIMIT;
    }
    const auto channelId = static_cast<uint32_t>(slot);
    ChannelEntry* entry = link->m_Channels.Entry(channelId);
    *pChannelID = channelId;
    if (placeholder) {
        entry->placeholder = 1;
        m_LastError = 0;
        return STATUS_NOERROR;
    }

    const uint32_t key = entry->key;
    CommandBuilder cmd = BuildConnectCommand(key, Flags, BaudRate);
    os::sleep_ms(kConnectDelayMs);
    if (link->SendFrame(cmd.data(), 1) == 0) {
        m_LastError = kLastErrorNotSent;
        return ERR_FAILED;
    }
    if (link->isconnect == 0) {
        m_LastError = static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED);
        return ERR_DEVICE_NOT_CONNECTED;
    }
    cmd.Clear();
    if (link->ReadFrame2534(kConnectAnswerWaitMs, key, kFnConnect, 0, nullptr) != 1) {
        link->m_Channels.ReleaseChannelID(channelId);
        m_LastError = kLastErrorNoAnswer;
        return ERR_FAILED;
    }
    uint32_t status = 0;
    if (TakeAnswer(key, kFnConnect, &status)) {
        m_VciErrorValue = status;
    }
    m_LastError = 0;
    return STATUS_NOERROR;
}

J2534_STATUS C2534Comm::PassThruDisconnect(J2534_U32 ChannelID) {
    CUartCommTav* link = m_pUartComm;
    ChannelEntry* entry = link->m_Channels.Entry(ChannelID);
    if (entry == nullptr) {
        m_LastError = static_cast<uint32_t>(ERR_INVALID_CHANNEL_ID);
        return ERR_INVALID_CHANNEL_ID;
    }
    if (link->isconnect == 0) {
        m_LastError = static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED);
        return ERR_DEVICE_NOT_CONNECTED;
    }
    const uint32_t key = entry->key;
    auto freeChannel = [&] {
        link->m_FilterIds.ReleaseAll();
        link->m_PeriodicIds.ReleaseAll();
        link->m_Channels.ReleaseChannelID(ChannelID);
        link->PurgeQueues(key);
        m_LastError = 0;
    };
    if (entry->placeholder == 1) {
        freeChannel();
        return STATUS_NOERROR;
    }

    // The channel field carries the placeholder flag, which is always 0 here; the answer is
    // matched by function code and channel key.
    CommandBuilder cmd = BuildDisconnectCommand(entry->placeholder);
    if (link->SendFrame(cmd.data(), 1) == 0) {
        m_LastError = kLastErrorNotSent;
        return ERR_FAILED;
    }
    if (link->isconnect == 0) {
        m_LastError = static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED);
        return ERR_DEVICE_NOT_CONNECTED;
    }
    cmd.Clear();
    if (link->ReadFrame2534(kDisconnectAnswerWaitMs, key, kFnDisconnect, 0, nullptr) != 1) {
        link->PurgeQueues(key);
        m_LastError = kLastErrorNoAnswer;
        return ERR_FAILED;
    }
    uint32_t status = 0;
    if (!TakeAnswer(key, kFnDisconnect, &status)) {
        int received = 0;
        const int got = link->ReadFrame2534(kDisconnectSecondWaitMs, key, kFnDisconnect,
                                            kDisconnectSecondWantedCount, &received);
        if ((got != 1 && received <= 0) || !TakeAnswer(key, kFnDisconnect, &status)) {
            link->PurgeQueues(key);
            m_LastError = kLastErrorNoAnswer;
            return ERR_FAILED;
        }
    }
    m_VciErrorValue = status;
    freeChannel();
    return STATUS_NOERROR;
}
