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

} // namespace

J2534_STATUS C2534Comm::PassThruStartMsgFilter(J2534_U32 ChannelID, J2534_U32 FilterType,
                                               PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                               PASSTHRU_MSG* pFlowControlMsg,
                                               J2534_U32* pFilterID) {
    const ChannelEntry* channel = ConnectedChannel(ChannelID);
    if (channel == nullptr) {
        return Refuse(ERR_INVALID_CHANNEL_ID);
    }
    if (channel->placeholder == 1) {
        m_LastError = 0;
        return STATUS_NOERROR;
    }
    return PassThruStartMsgFilterToDevice(ChannelID, FilterType, pMaskMsg, pPatternMsg,
                                          pFlowControlMsg, pFilterID);
}

J2534_STATUS C2534Comm::PassThruStopMsgFilter(J2534_U32 ChannelID, J2534_U32 FilterID) {
    const ChannelEntry* channel = ConnectedChannel(ChannelID);
    if (channel == nullptr) {
        return Refuse(ERR_INVALID_CHANNEL_ID);
    }
    if (channel->placeholder == 1) {
        m_LastError = 0;
        return STATUS_NOERROR;
    }
    return PassThruStopMsgFilterToDevice(ChannelID, FilterID);
}

J2534_STATUS C2534Comm::PassThruStartMsgFilterToDevice(J2534_U32 ChannelID, J2534_U32 FilterType,
                                                       PASSTHRU_MSG* pMaskMsg,
                                                       PASSTHRU_MSG* pPatternMsg,
                                                       PASSTHRU_MSG* pFlowControlMsg,
                                                       J2534_U32* pFilterID) {
    CUartCommTav* link = m_pUartComm;
    if (link->isconnect == 0) {
        return Refuse(ERR_DEVICE_NOT_CONNECTED);
    }
    const ChannelEntry* channel = ConnectedChannel(ChannelID);
    if (channel == nullptr) {
        return Refuse(ERR_INVALID_CHANNEL_ID);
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
    // A filter the VCI does not hold keeps no ID: the next start may have it.
    if (!answer.ok()) {
        link->m_FilterIds.Release(ChannelID, filterId);
        return Failed(answer);
    }
    if (answer.status != 0) {
        link->m_FilterIds.Release(ChannelID, filterId);
        return VciRefused(answer.status);
    }
    m_VciErrorValue = answer.status;
    m_LastError = 0;
    return STATUS_NOERROR;
}

J2534_STATUS C2534Comm::PassThruStopMsgFilterToDevice(J2534_U32 ChannelID, J2534_U32 FilterID) {
    CUartCommTav* link = m_pUartComm;
    if (link->isconnect == 0) {
        return Refuse(ERR_DEVICE_NOT_CONNECTED);
    }
    const ChannelEntry* channel = ConnectedChannel(ChannelID);
    if (channel == nullptr) {
        return Refuse(ERR_INVALID_CHANNEL_ID);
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
    if (!answer.ok()) {
        return Failed(answer);
    }
    if (answer.status != 0) {
        return VciRefused(answer.status);
    }
    m_VciErrorValue = answer.status;
    return STATUS_NOERROR;
}
