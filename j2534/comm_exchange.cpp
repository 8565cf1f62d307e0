// One command to the VCI and its answer: the steps most core operations share.
#include "j2534/c2534_comm.h"
#include "j2534/command_builder.h"
#include "link/uart_comm_tav.h"

C2534Comm::Exchange C2534Comm::SendChecked(const CommandBuilder& cmd) {
    CUartCommTav* link = m_pUartComm;
    if (link->SendFrame(cmd.data(), 1) == 0) {
        m_LastError = kLastErrorNotSent;
        return {Outcome::NotSent};
    }
    if (link->isconnect == 0) {
        m_LastError = static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED);
        return {Outcome::NotConnected};
    }
    return {Outcome::Ok};
}

C2534Comm::Exchange C2534Comm::AwaitAnswer(int waitMs, uint32_t key, uint32_t code) {
    if (m_pUartComm->ReadFrame2534(waitMs, key, code, 0, nullptr) != 1) {
        m_LastError = kLastErrorNoAnswer;
        return {Outcome::NoAnswer};
    }
    Exchange result;
    if (!TakeAnswer(key, code, &result.status)) {
        m_LastError = kLastErrorNoAnswer;
        result.outcome = Outcome::NotQueued;
    }
    return result;
}

C2534Comm::Exchange C2534Comm::SendCommand(const CommandBuilder& cmd, int waitMs, uint32_t key,
                                           uint32_t code) {
    const Exchange sent = SendChecked(cmd);
    if (!sent.ok()) {
        return sent;
    }
    return AwaitAnswer(waitMs, key, code);
}

bool C2534Comm::TakeAnswer(uint32_t key, uint32_t code, uint32_t* status) {
    QueuedMessage answer;
    while (m_pUartComm->AnswerQueue()->Get(&answer, key, code) == 1) {
        if (answer.data) {
            *status = GetLe32(answer.data.get() + 8);
            return true;
        }
    }
    return false;
}
