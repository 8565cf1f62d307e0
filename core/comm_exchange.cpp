// One command to the VCI and its answer: the steps most core operations share.
#include "core/c2534_comm.h"
#include "core/command_builder.h"
#include "link/uart_comm_tav.h"

namespace {

// The J2534 status codes; a VCI value outside them is no code an application knows.
constexpr uint32_t kLastJ2534Code = ERR_INVALID_DEVICE_ID;

} // namespace

C2534Comm::Exchange C2534Comm::SendChecked(const CommandBuilder& cmd) {
    CUartCommTav* link = m_pUartComm;
    if (link->SendFrame(cmd.data(), 1) == 0) {
        return {Outcome::NotSent};
    }
    if (link->isconnect == 0) {
        return {Outcome::NotConnected};
    }
    return {Outcome::Ok};
}

C2534Comm::Exchange C2534Comm::AwaitAnswer(int waitMs, uint32_t key, uint32_t code) {
    if (m_pUartComm->ReadFrame2534(waitMs, key, code, 0, nullptr) != 1) {
        // A link that ended during the wait: the VCI is gone, not late.
        return {m_pUartComm->isconnect == 0 ? Outcome::NotConnected : Outcome::NoAnswer};
    }
    Exchange result;
    if (!TakeAnswer(key, code, &result.status)) {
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

J2534_STATUS C2534Comm::Failed(const Exchange& exchange, J2534_STATUS status) {
    switch (exchange.outcome) {
    case Outcome::Ok:
        break;
    case Outcome::NotSent:
        m_LastError = kLastErrorNotSent;
        break;
    case Outcome::NotConnected:
        m_LastError = static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED);
        break;
    case Outcome::NoAnswer:
    case Outcome::NotQueued:
        m_LastError = kLastErrorNoAnswer;
        break;
    }
    return status;
}

bool C2534Comm::TakeAnswer(uint32_t key, uint32_t code, uint32_t* status) {
    QueuedMessage answer;
    while (m_pUartComm->AnswerQueue()->Get(&answer, key, code) == 1) {
        if (answer) {
            *status = tavlink::ReadU32(answer.data() + 8); // every held message offers 36 bytes
            return true;
        }
    }
    return false;
}

ChannelEntry* C2534Comm::ConnectedChannel(J2534_U32 ChannelID) {
    ChannelEntry* entry = m_pUartComm->m_Channels.Entry(ChannelID);
    if (ChannelID < 1 || entry == nullptr || entry->inUse == 0) {
        return nullptr;
    }
    return entry;
}

const ChannelEntry* C2534Comm::LiveChannel(J2534_U32 ChannelID, J2534_STATUS* refusal) {
    if (m_pUartComm->isconnect == 0) {
        *refusal = ERR_DEVICE_NOT_CONNECTED;
        return nullptr;
    }
    const ChannelEntry* channel = ConnectedChannel(ChannelID);
    if (channel == nullptr) {
        *refusal = ERR_INVALID_CHANNEL_ID;
    }
    return channel;
}

std::optional<J2534_STATUS> C2534Comm::SettledWithoutVci(const ChannelEntry* channel) {
    if (channel == nullptr) {
        return Refuse(ERR_INVALID_CHANNEL_ID);
    }
    if (channel->placeholder == 1) {
        m_LastError = 0;
        return STATUS_NOERROR;
    }
    return std::nullopt;
}

J2534_STATUS C2534Comm::Answered(const Exchange& answer) {
    if (!answer.ok()) {
        return Failed(answer);
    }
    if (answer.status != 0) {
        return VciRefused(answer.status);
    }
    m_VciErrorValue = 0;
    return STATUS_NOERROR;
}

J2534_STATUS C2534Comm::VciRefused(uint32_t status) {
    m_VciErrorValue = status;
    if (status <= kLastJ2534Code) {
        return static_cast<J2534_STATUS>(status);
    }
    m_LastError = status;
    return ERR_FAILED;
}
