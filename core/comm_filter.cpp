// Message filters: the VCI filters; the library hands out the IDs and carries the messages.
#include "core/c2534_comm.h"
#include "core/message_commands.h"
#include "core/messaging_trace.h"
#include "link/uart_comm_tav.h"
#include "logs/logs.h"

namespace {

constexpr int kAnswerWaitMs = 5000;
constexpr int kStopSecondWaitMs = 500;

bool Fits(const PASSTHRU_MSG* msg) {
    return msg == nullptr || DataSizeFits(*msg);
}

bool OfChannel(const PASSTHRU_MSG* msg, uint32_t channelKey) {
    return msg == nullptr || OfChannelProtocol(*msg, channelKey);
}

} // namespace

J2534_STATUS C2534Comm::PassThruStartMsgFilter(J2534_U32 ChannelID, J2534_U32 FilterType,
                                               PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                               PASSTHRU_MSG* pFlowControlMsg,
                                               J2534_U32* pFilterID) {
    if (const auto settled = SettledWithoutVci(ConnectedChannel(ChannelID))) {
        return *settled;
    }
    return PassThruStartMsgFilterToDevice(ChannelID, FilterType, pMaskMsg, pPatternMsg,
                                          pFlowControlMsg, pFilterID);
}

J2534_STATUS C2534Comm::PassThruStopMsgFilter(J2534_U32 ChannelID, J2534_U32 FilterID) {
    if (const auto settled = SettledWithoutVci(ConnectedChannel(ChannelID))) {
        return *settled;
    }
    return PassThruStopMsgFilterToDevice(ChannelID, FilterID);
}

J2534_STATUS C2534Comm::PassThruStartMsgFilterToDevice(J2534_U32 ChannelID, J2534_U32 FilterType,
                                                       PASSTHRU_MSG* pMaskMsg,
                                                       PASSTHRU_MSG* pPatternMsg,
                                                       PASSTHRU_MSG* pFlowControlMsg,
                                                       J2534_U32* pFilterID) {
    CUartCommTav* link = m_pUartComm;
    J2534_STATUS refusal = STATUS_NOERROR;
    const ChannelEntry* channel = LiveChannel(ChannelID, &refusal);
    if (channel == nullptr) {
        return Refuse(refusal);
    }
    if (pFilterID == nullptr) {
        return Refuse(ERR_NULL_PARAMETER);
    }
    const PASSTHRU_MSG* flowControl = FilterType == FLOW_CONTROL_FILTER ? pFlowControlMsg : nullptr;
    // Refused before an ID is reserved, so that a bad request leaves the pool as it was.
    if (!Fits(pMaskMsg) || !Fits(pPatternMsg) || !Fits(flowControl) ||
        !BuildStartFilterCommand(ChannelID, FilterType, 0, pMaskMsg, pPatternMsg, flowControl)
             .ok()) {
        return Refuse(ERR_INVALID_MSG);
    }
    if (!OfChannel(pMaskMsg, channel->key) || !OfChannel(pPatternMsg, channel->key) ||
        !OfChannel(flowControl, channel->key)) {
        return Refuse(ERR_MSG_PROTOCOL_ID);
    }
    const int id = link->m_FilterIds.GetNew(ChannelID);
    if (id < 0) {
        WriteDebugLine("%s",
                       "          TAV2534DLL -> PassThruStartMsgFilterToDevice new id  assign "
                       "failed(-1)");
        return Refuse(ERR_FAILED);
    }
    const auto filterId = static_cast<uint32_t>(id);
    *pFilterID = filterId;
    if (pMaskMsg != nullptr && (pMaskMsg->TxFlags & ISO15765_ADDR_TYPE_TX) != 0) {
        WriteDebugLine("%s", "          TAV2534DLL -> PassThruStartMsgFilter Arress Type~!!");
    }
    if (pMaskMsg == nullptr) {
        WriteDebugLine("%s", "          TAV2534DLL -> PassThruStartMsgFilter pMaskMsg is null");
    }
    if (pPatternMsg == nullptr) {
        WriteDebugLine("%s", "          TAV2534DLL -> PassThruStartMsgFilter pPatternMsg is null");
    }
    if (pFlowControlMsg == nullptr) {
        WriteDebugLine("%s",
                       "          TAV2534DLL -> PassThruStartMsgFilter pFlowControlMsg is null");
    }
    const uint32_t key = channel->key;
    const Exchange answer = SendCommand(BuildStartFilterCommand(ChannelID, FilterType, filterId,
                                                                pMaskMsg, pPatternMsg, flowControl),
                                        kAnswerWaitMs, key, kFnStartFilter);
    const J2534_STATUS result = Answered(answer);
    if (answer.leftNothing()) {
        // A filter the VCI does not hold keeps no ID: the next start may have it. One that
        // got no answer keeps it until a stop, a clear, a disconnect or a close.
        link->m_FilterIds.Release(ChannelID, filterId);
    }
    if (result != STATUS_NOERROR) {
        return result;
    }
    m_LastError = 0;
    return STATUS_NOERROR;
}

J2534_STATUS C2534Comm::PassThruStopMsgFilterToDevice(J2534_U32 ChannelID, J2534_U32 FilterID) {
    CUartCommTav* link = m_pUartComm;
    J2534_STATUS refusal = STATUS_NOERROR;
    const ChannelEntry* channel = LiveChannel(ChannelID, &refusal);
    if (channel == nullptr) {
        return Refuse(refusal);
    }
    // Freed whatever the VCI says: the application will not stop this filter again. An ID
    // of another channel stays: that filter is still live there.
    link->m_FilterIds.Release(ChannelID, FilterID);
    const uint32_t key = channel->key;
    Exchange answer =
        SendCommand(BuildStopFilterCommand(ChannelID, FilterID), kAnswerWaitMs, key, kFnStopFilter);
    if (answer.outcome == Outcome::NotQueued) {
        answer = AwaitAnswer(kStopSecondWaitMs, key, kFnStopFilter);
        if (!answer.ok()) {
            return Failed(answer, ERR_FAILED);
        }
    }
    return Answered(answer);
}
