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
    J2534_STATUS refusal = STATUS_NOERROR;
    const ChannelEntry* channel = LiveChannel(ChannelID, &refusal);
    if (channel == nullptr) {
        return Refuse(refusal);
    }
    if (pMsgID == nullptr) {
        return Refuse(ERR_NULL_PARAMETER);
    }
    // Refused before an ID is reserved.
    if (pMsg != nullptr && !DataSizeFits(*pMsg)) {
        return Refuse(ERR_INVALID_MSG);
    }
    if (pMsg != nullptr && !OfChannelProtocol(*pMsg, channel->key)) {
        return Refuse(ERR_MSG_PROTOCOL_ID);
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
    if (answer.leftNothing()) {
        // A message the VCI does not send keeps no ID; one that got no answer may be going
        // out, and keeps it until a stop, a clear, a disconnect or a close.
        link->m_PeriodicIds.Release(ChannelID, msgId);
    }
    return Answered(answer);
}

J2534_STATUS C2534Comm::PassThruStopPeriodicMsg(J2534_U32 ChannelID, J2534_U32 MsgID) {
    CUartCommTav* link = m_pUartComm;
    J2534_STATUS refusal = STATUS_NOERROR;
    const ChannelEntry* channel = LiveChannel(ChannelID, &refusal);
    if (channel == nullptr) {
        return Refuse(refusal);
    }
    const Exchange answer = SendCommand(BuildStopPeriodicCommand(ChannelID, MsgID), kAnswerWaitMs,
                                        channel->key, kFnStopPeriodic);
    if (!answer.ok()) {
        return Failed(answer);
    }
    // Whatever the VCI answered, it has been told: the ID is the application's no more.
    link->m_PeriodicIds.Release(ChannelID, MsgID);
    const J2534_STATUS result = Answered(answer);
    if (result == STATUS_NOERROR) {
        m_LastError = 0;
    }
    return result;
}
