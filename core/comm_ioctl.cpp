// I/O controls: forwarded to the VCI as one command each, except the answers given on a
// channel that lives only in the library and GET_PROTOCOL_INFO.
#include "core/c2534_comm.h"
#include "core/ioctl_records.h"
#include "core/protocol_info.h"
#include "link/uart_comm_tav.h"
#include "os/thread.h"

J2534_STATUS C2534Comm::PassThruIoctl(J2534_U32 ChannelID, J2534_U32 IoctlID, void* pInput,
                                      void* pOutput) {
    CUartCommTav* link = m_pUartComm;
    if (link->isconnect == 0) {
        return Refuse(ERR_DEVICE_NOT_CONNECTED);
    }
    // The voltages and the device and protocol information belong to the device:
    // applications ask for them with the DeviceID in the ChannelID argument, before or
    // without any connect. Everything else needs a channel.
    const bool deviceLevel = IoctlID == READ_VBATT || IoctlID == READ_PROG_VOLTAGE ||
                             IoctlID == GET_DEVICE_INFO || IoctlID == GET_PROTOCOL_INFO;
    if (deviceLevel && ChannelID > static_cast<J2534_U32>(kMaxChannelId)) {
        return Refuse(ERR_INVALID_DEVICE_ID);
    }
    const ChannelEntry* channel =
        deviceLevel ? link->m_Channels.Entry(ChannelID) : ConnectedChannel(ChannelID);
    if (channel == nullptr) {
        return ERR_INVALID_CHANNEL_ID;
    }

    if (channel->placeholder == 1) {
        if (IoctlID == GET_CONFIG) {
            auto* list = static_cast<SCONFIG_LIST*>(pInput);
            if (list == nullptr || (list->NumOfParams > 0 && list->ConfigPtr == nullptr)) {
                return Refuse(ERR_NULL_PARAMETER);
            }
            PlaceholderGetConfig(list);
        }
        m_LastError = 0;
        return IoctlID == FIVE_BAUD_INIT ? ERR_TIMEOUT : STATUS_NOERROR;
    }

    if (IoctlID == GET_PROTOCOL_INFO) {
        auto* list = static_cast<SPARAM_LIST*>(pOutput);
        if (pInput == nullptr || list == nullptr ||
            (list->NumOfParams > 0 && list->ParamPtr == nullptr)) {
            return Refuse(ERR_NULL_PARAMETER);
        }
        if (list->NumOfParams == 0) {
            return Refuse(ERR_BUFFER_EMPTY);
        }
        FillProtocolInfo(*static_cast<const J2534_U32*>(pInput), list->ParamPtr, list->NumOfParams);
        m_LastError = 0;
        return STATUS_NOERROR;
    }

    IoctlControl control;
    if (!FindIoctlControl(IoctlID, &control)) {
        m_LastError = 0;
        return ERR_INVALID_IOCTL_ID;
    }
    CommandBuilder cmd(kFnIoctl);
    const J2534_STATUS built = BuildIoctlCommand(IoctlID, ChannelID, pInput, pOutput, &cmd);
    if (built != STATUS_NOERROR) {
        return Refuse(built);
    }
    const Exchange sent = SendChecked(cmd);
    if (!sent.ok()) {
        return Failed(sent);
    }
    const uint32_t key = channel->key;
    // A late answer of an earlier control does not end the wait: this control's own answer
    // is awaited within the same time-out, so that no call reports results it never got.
    const uint32_t start = os::tick_ms();
    bool own = false;
    while (!own) {
        const uint32_t spent = os::tick_ms() - start;
        const auto wait = static_cast<uint32_t>(control.waitMs);
        if (spent >= wait ||
            link->ReadFrame2534(static_cast<int>(wait - spent), key, kFnIoctl, 0, nullptr) != 1) {
            if (link->isconnect == 0) {
                return Refuse(ERR_DEVICE_NOT_CONNECTED); // the link ended during the wait
            }
            m_LastError = kLastErrorNoAnswer;
            return ERR_FAILED;
        }
        // Answers left over from a control whose wait ran out come first: all are taken.
        QueuedMessage entry;
        while (link->AnswerQueue()->Get(&entry, key, kFnIoctl) == 1) {
            if (!entry) {
                continue;
            }
            IoctlAnswer answer;
            const J2534_STATUS applied =
                ApplyIoctlAnswer(IoctlID, entry.data(), entry.size(), pInput, pOutput, &answer);
            entry.reset();
            m_VciErrorValue = answer.vciError;
            if (answer.ioctlId != IoctlID) {
                continue; // an earlier control's: its caller has been told already
            }
            own = true;
            if (answer.vciError != 0) {
                return VciRefused(answer.vciError);
            }
            // Only this channel's bookkeeping: the answer names no channel, the call does.
            switch (answer.cleanUp) {
            case IoctlCleanUp::PurgeReceived:
                link->PurgeQueues(key);
                break;
            case IoctlCleanUp::ReleasePeriodicIds:
                link->m_PeriodicIds.ReleaseChannel(ChannelID);
                break;
            case IoctlCleanUp::ReleaseFilterIds:
                link->m_FilterIds.ReleaseChannel(ChannelID);
                break;
            case IoctlCleanUp::None:
                break;
            }
            if (applied != STATUS_NOERROR) {
                return Refuse(applied);
            }
        }
    }
    m_LastError = 0;
    return STATUS_NOERROR;
}
