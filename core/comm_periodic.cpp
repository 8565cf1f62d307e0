// Periodic messages: the VCI sends them; the library hands out the IDs.
#include "core/c2534_comm.h"
#include "core/message_commands.h"
#include "core/messaging_trace.h"
#include "link/uart_comm_tav.h"
#include "logs/logs.h"

namespace {

constexpr int kAnswerWaitMs = 1000;

} // namespace

J2534_STATUS C2534Comm::PassThruStartPeriodicMsg(J2534_U32 ChannelID, PASSTHRU_MSG* pMsg,
                                                 J2534_U32* pMsgID, J2534_U32 TimeInterval) {
    CUartCommTav* link = m_pUartComm;
    if (link->isconnect == 0) {
        return Refuse(ERR_DEVICE_NOT_CONNECTED);
    }
    if (!IsChannelSlot(ChannelID)) {
        return Refuse(ERR_INVALID_CHANNEL_ID);
    }
    if (pMsgID == nullptr) {
        return Refuse(ERR_NULL_PARAMETER);
    }
    // Refused before an ID is reserved.
    if (pMsg != nullptr && !DataSizeFits(*pMsg)) {
        return Refuse(ERR_INVALID_MSG);
    }
    const int id = link->m_PeriodicIds.GetNew();
    *pMsgID = static_cast<J2534_U32>(id);
    if (id < 0) {
        WriteDebugLine("%s",
                       "          TAV2534DLL -> GetNewPeriodicMsgID new id  assign failed(-1)");
        return Refuse(ERR_FAILED);
    }
    const uint32_t key = link->m_Channels.Entry(ChannelID)->key;
    const Exchange answer = SendCommand(
        BuildStartPeriodicCommand(ChannelID, static_cast<uint32_t>(id), TimeInterval, pMsg),
        kAnswerWaitMs, key, kFnStartPeriodic);
    if (!answer.ok()) {
        return Failed(answer);
    }
    m_VciErrorValue = answer.status;
    return static_cast<J2534_STATUS>(answer.status);
}

J2534_STATUS C2534Comm::PassThruStopPeriodicMsg(J2534_U32 ChannelID, J2534_U32 MsgID) {
    CUartCommTav* link = m_pUartComm;
    if (link->isconnect == 0) {
        return Refuse(ERR_DEVICE_NOT_CONNECTED);
    }
    if (!IsChannelSlot(ChannelID)) {
        return Refuse(ERR_INVALID_CHANNEL_ID);
    }
    const uint32_t key = link->m_Channels.Entry(ChannelID)->key;
    const Exchange answer = SendCommand(BuildStopPeriodicCommand(ChannelID, MsgID), kAnswerWaitMs,
                                        key, kFnStopPeriodic);
    if (!answer.ok()) {
        return Failed(answer);
    }
    m_VciErrorValue = answer.status;
    link->m_PeriodicIds.Release(MsgID);
    m_LastError = 0;
    return STATUS_NOERROR;
}
