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
    const ChannelEntry* channel = ConnectedChannel(ChannelID);
    if (channel == nullptr) {
        return Refuse(ERR_INVALID_CHANNEL_ID);
    }
    if (pMsgID == nullptr) {
        return Refuse(ERR_NULL_PARAMETER);
    }
    // Refused before an ID is reserved.
    if (pMsg != nullptr && !DataSizeFits(*pMsg)) {
        return Refuse(ERR_INVALID_MSG);
    }
    const int id = link->m_PeriodicIds.GetNew(ChannelID);
    *pMsgID = static_cast<J2534_U32>(id);
    if (id < 0) {
        WriteDebugLine("%s",
                       "          TAV2534DLL -> GetNewPeriodicMsgID new id  assign failed(-1)");
        return Refuse(ERR_FAILED);
    }
    const auto msgId = static_cast<uint32_t>(id);
    const Exchange answer =
        SendCommand(BuildStartPeriodicCommand(ChannelID, msgId, TimeInterval, pMsg), kAnswerWaitMs,
                    channel->key, kFnStartPeriodic);
    // A message the VCI does not send keeps no ID.
    if (!answer.ok()) {
        link->m_PeriodicIds.Release(ChannelID, msgId);
        return Failed(answer);
    }
    if (answer.status != 0) {
        link->m_PeriodicIds.Release(ChannelID, msgId);
        return VciRefused(answer.status);
    }
    m_VciErrorValue = answer.status;
    return STATUS_NOERROR;
}

J2534_STATUS C2534Comm::PassThruStopPeriodicMsg(J2534_U32 ChannelID, J2534_U32 MsgID) {
    CUartCommTav* link = m_pUartComm;
    if (link->isconnect == 0) {
        return Refuse(ERR_DEVICE_NOT_CONNECTED);
    }
    const ChannelEntry* channel = ConnectedChannel(ChannelID);
    if (channel == nullptr) {
        return Refuse(ERR_INVALID_CHANNEL_ID);
    }
    const Exchange answer = SendCommand(BuildStopPeriodicCommand(ChannelID, MsgID), kAnswerWaitMs,
                                        channel->key, kFnStopPeriodic);
    if (!answer.ok()) {
        return Failed(answer);
    }
    // Whatever the VCI answered, it has been told: the ID is the application's no more.
    link->m_PeriodicIds.Release(ChannelID, MsgID);
    if (answer.status != 0) {
        return VciRefused(answer.status);
    }
    m_VciErrorValue = answer.status;
    m_LastError = 0;
    return STATUS_NOERROR;
}
