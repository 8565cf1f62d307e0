// Periodic messages: the VCI sends them; the library hands out the IDs.
#include "j2534/c2534_comm.h"
#include "j2534/logs.h"
#include "j2534/message_commands.h"
#include "j2534/messaging_trace.h"
#include "link/uart_comm_tav.h"

namespace {

constexpr int kAnswerWaitMs = 1000;

} // namespace

J2534_STATUS C2534Comm::PassThruStartPeriodicMsg(J2534_U32 ChannelID, PASSTHRU_MSG* pMsg,
                                                 J2534_U32* pMsgID, J2534_U32 TimeInterval) {
    CUartCommTav* link = m_pUartComm;
    if (link->isconnect == 0) {
        m_LastError = static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED);
        return ERR_DEVICE_NOT_CONNECTED;
    }
    if (!IsChannelSlot(ChannelID)) {
        m_LastError = static_cast<uint32_t>(ERR_INVALID_CHANNEL_ID);
        return ERR_INVALID_CHANNEL_ID;
    }
    if (pMsgID == nullptr) {
        m_LastError = static_cast<uint32_t>(ERR_NULL_PARAMETER);
        return ERR_NULL_PARAMETER;
    }
    // Refused before an ID is reserved.
    if (pMsg != nullptr && !DataSizeFits(*pMsg)) {
        m_LastError = static_cast<uint32_t>(ERR_INVALID_MSG);
        return ERR_INVALID_MSG;
    }
    const int id = link->m_PeriodicIds.GetNew();
    *pMsgID = static_cast<J2534_U32>(id);
    if (id < 0) {
        WriteDebugLine("%s",
                       "          TAV2534DLL -> GetNewPeriodicMsgID new id  assign failed(-1)");
        m_LastError = static_cast<uint32_t>(ERR_FAILED);
        return ERR_FAILED;
    }
    CommandBuilder cmd =
        BuildStartPeriodicCommand(ChannelID, static_cast<uint32_t>(id), TimeInterval, pMsg);
    if (link->SendFrame(cmd.data(), 1) == 0) {
        m_LastError = kLastErrorNotSent;
        return ERR_FAILED;
    }
    if (link->isconnect == 0) {
        m_LastError = static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED);
        return ERR_DEVICE_NOT_CONNECTED;
    }
    const uint32_t key = link->m_Channels.Entry(ChannelID)->key;
    if (link->ReadFrame2534(kAnswerWaitMs, key, kFnStartPeriodic, 0, nullptr) != 1) {
        m_LastError = kLastErrorNoAnswer;
        return ERR_TIMEOUT;
    }
    uint32_t status = 0;
    if (!TakeAnswer(key, kFnStartPeriodic, &status)) {
        m_LastError = kLastErrorNoAnswer;
        return ERR_FAILED;
    }
    m_VciErrorValue = status;
    return static_cast<J2534_STATUS>(status);
}

J2534_STATUS C2534Comm::PassThruStopPeriodicMsg(J2534_U32 ChannelID, J2534_U32 MsgID) {
    CUartCommTav* link = m_pUartComm;
    if (link->isconnect == 0) {
        m_LastError = static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED);
        return ERR_DEVICE_NOT_CONNECTED;
    }
    if (!IsChannelSlot(ChannelID)) {
        m_LastError = static_cast<uint32_t>(ERR_INVALID_CHANNEL_ID);
        return ERR_INVALID_CHANNEL_ID;
    }
    CommandBuilder cmd = BuildStopPeriodicCommand(ChannelID, MsgID);
    if (link->SendFrame(cmd.data(), 1) == 0) {
        m_LastError = kLastErrorNotSent;
        return ERR_FAILED;
    }
    if (link->isconnect == 0) {
        m_LastError = static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED);
        return ERR_DEVICE_NOT_CONNECTED;
    }
    const uint32_t key = link->m_Channels.Entry(ChannelID)->key;
    if (link->ReadFrame2534(kAnswerWaitMs, key, kFnStopPeriodic, 0, nullptr) != 1) {
        m_LastError = kLastErrorNoAnswer;
        return ERR_TIMEOUT;
    }
    uint32_t status = 0;
    if (!TakeAnswer(key, kFnStopPeriodic, &status)) {
        m_LastError = kLastErrorNoAnswer;
        return ERR_FAILED;
    }
    m_VciErrorValue = status;
    link->m_PeriodicIds.Release(MsgID);
    m_LastError = 0;
    return STATUS_NOERROR;
}
