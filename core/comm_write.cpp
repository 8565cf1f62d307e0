// Message transmit: one write command per message, one answer for the whole batch.
#include "core/c2534_comm.h"
#include "core/message_commands.h"
#include "core/messaging_trace.h"
#include "link/uart_comm_tav.h"
#include "os/clock.h"
#include "os/thread.h"

#include <atomic>

namespace {

constexpr uint32_t kProtocolSwitchPauseMs = 50;
constexpr int kAnswerWaitMs = 3000;
constexpr int kAnswerSecondWaitMs = 1000;

// ProtocolID of the first message of the previous write; the VCI needs a pause to switch.
std::atomic<uint32_t> g_LastWrittenProtocol{0xFFFFFFFFu};

} // namespace

J2534_STATUS C2534Comm::PassThruWriteMsgs(J2534_U32 ChannelID, PASSTHRU_MSG* pMsg,
                                          J2534_U32* pNumMsgs, J2534_U32 Timeout) {
    (void)Timeout; // the answer wait has bounds of its own
    if (pMsg == nullptr || pNumMsgs == nullptr) {
        return Refuse(ERR_NULL_PARAMETER);
    }
    const J2534_U32 count = *pNumMsgs;
    // An empty batch has no first message to read.
    if (count > 0 && g_LastWrittenProtocol.exchange(pMsg[0].ProtocolID) != pMsg[0].ProtocolID) {
        os::sleep_ms(kProtocolSwitchPauseMs);
    }
    MessagingTrace("\r\n\r\n");
    CUartCommTav* link = m_pUartComm;
    if (link->isconnect == 0) {
        MessagingTrace("          TAV2534DLL -> Device Not Connected \r\n");
        return Refuse(ERR_DEVICE_NOT_CONNECTED);
    }
    const ChannelEntry* channel = ConnectedChannel(ChannelID);
    if (const auto settled = SettledWithoutVci(channel)) {
        return *settled;
    }
    const uint32_t key = channel->key;
    if (count == 0) {
        m_LastError = 0; // nothing to send, and no answer comes for nothing
        return STATUS_NOERROR;
    }
    // The batch is checked whole before any of it goes out: a batch refused half-way would
    // have its first messages on the vehicle while the caller retries all of them.
    for (J2534_U32 i = 0; i < count; ++i) {
        if (!DataSizeFits(pMsg[i])) {
            return Refuse(ERR_INVALID_MSG);
        }
        if (!OfChannelProtocol(pMsg[i], key)) {
            return Refuse(ERR_MSG_PROTOCOL_ID);
        }
        if (pMsg[i].DataSize == 0) {
            MessagingTrace(
                "          TAV2534DLL ->  C2534Comm::PassThruWriteMsgs datasize 0 error \r\n");
            m_LastError = kLastErrorNotSent;
            return ERR_FAILED;
        }
    }
    for (J2534_U32 i = 0; i < count; ++i) {
        CommandBuilder cmd = BuildWriteCommand(pMsg[i], ChannelID, count - i - 1);
        if (link->SendFrame(cmd.data(), 1) == 0) {
            m_LastError = kLastErrorNotSent;
            return ERR_FAILED;
        }
    }

    const uint32_t start = os::tick_ms();
    // A link that ends during a wait means the VCI is gone, whatever time is left.
    auto timedOut = [&] {
        return link->isconnect == 0 ? Refuse(ERR_DEVICE_NOT_CONNECTED) : ERR_TIMEOUT;
    };
    if (link->ReadFrame2534(kAnswerWaitMs, key, kFnWrite, 0, nullptr) != 1) {
        MessagingTrace("TAV2534DLL -> C2534Comm::PassThruWriteMsgs Timeout(ReadFrame2534)\r\n");
        return timedOut();
    }
    for (;;) {
        uint32_t status = 0;
        if (TakeAnswer(key, kFnWrite, &status)) {
            m_VciErrorValue = status;
            MessagingTrace("          TAV2534DLL -> C2534Comm::PassThruWriteMsgs "
                           "\xC0\xC0\xB4\xE4 \xBC\xF6\xBD\xC5\r\n");
            if (status != 0) {
                return VciRefused(status);
            }
            m_LastError = 0;
            return STATUS_NOERROR;
        }
        MessagingTrace("TAV2534DLL -> C2534Comm::PassThruWriteMsgs Timeout(GetMessage) \r\n");
        if (os::tick_ms() - start > static_cast<uint32_t>(kAnswerWaitMs)) {
            return timedOut();
        }
        if (link->ReadFrame2534(kAnswerSecondWaitMs, 0, kFnWrite, 0, nullptr) == 0) {
            return timedOut();
        }
        MessagingTrace("          TAV2534DLL -> C2534Comm::PassThruWriteMsgs 3000 sec "
                       "ReadFrameAgain Success\r\n");
    }
}
