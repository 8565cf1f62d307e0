// Message receive: the channel's received-message records into the caller's array.
#include "core/c2534_comm.h"
#include "core/message_commands.h"
#include "core/messaging_trace.h"
#include "link/uart_comm_tav.h"
#include "os/thread.h"

#include <climits>
#include <cstring>

namespace {

constexpr uint32_t kMarkerTimestamp = 255;

// A time or a count as the wait takes it.
int AsInt(J2534_U32 n) {
    return n > static_cast<J2534_U32>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

} // namespace

J2534_STATUS C2534Comm::PassThruReadMsgs(J2534_U32 ChannelID, PASSTHRU_MSG* pMsg,
                                         J2534_U32* pNumMsgs, J2534_U32 Timeout) {
    CUartCommTav* link = m_pUartComm;
    const ChannelEntry* channel = ConnectedChannel(ChannelID);
    if (channel == nullptr) {
        return Refuse(ERR_INVALID_CHANNEL_ID);
    }
    if (channel->placeholder == 1) {
        return Refuse(ERR_BUFFER_EMPTY);
    }
    const uint32_t key = channel->key;
    // Messages that came before the VCI was lost are still the application's: they are read
    // until the channel has none left, and only then is the loss reported.
    auto deviceGone = [&] {
        MessagingTrace("          TAV2534DLL -> Device Not Connected \r\n");
        return Refuse(ERR_DEVICE_NOT_CONNECTED);
    };
    if (link->isconnect == 0 && link->AnswerQueue()->Find(key, kFnReceivedMessage) == 0 &&
        link->RcvAllMsgQueue()->Find(key, kFnReceivedMessage) == 0) {
        if (pNumMsgs != nullptr) {
            *pNumMsgs = 0;
        }
        return deviceGone();
    }
    if (pNumMsgs == nullptr || (pMsg == nullptr && *pNumMsgs > 0)) {
        return Refuse(ERR_NULL_PARAMETER);
    }
    const J2534_U32 wanted = *pNumMsgs;
    if (wanted == 0) {
        // Nothing asked for: nothing is taken, so nothing can be lost.
        m_LastError = 0;
        return STATUS_NOERROR;
    }
    // Without a link nothing more can come: what is queued is taken without waiting.
    const int waitMs = link->isconnect == 0 ? 0 : AsInt(Timeout);

    J2534_U32 stored = 0;
    bool marker = false;
    // Takes in batches of what is still wanted, in one locked step each, and copies out
    // unlocked; a marker or a bad record leaves its slot free, so another batch may follow.
    auto takeLoop = [&] {
        MessageBatch batch;
        while (stored < wanted &&
               link->AnswerQueue()->Take(&batch, key, kFnReceivedMessage, wanted - stored) > 0) {
            for (const MessageBatch::View entry : batch) {
                // A record too short for a message or too long for one is dropped.
                if (!CopyReceivedRecord(entry.data, entry.size, &pMsg[stored])) {
                    continue;
                }
                m_VciErrorValue = tavlink::ReadU32(entry.data + 8);
                if (pMsg[stored].Timestamp == kMarkerTimestamp) {
                    marker = true; // the slot is used again by the next record
                } else {
                    ++stored;
                }
            }
            batch.reset();
        }
    };
    // Records an earlier read moved along beyond its count go first; the rest is waited for
    // with what is left of the Timeout, as if none had been there.
    const bool held = link->AnswerQueue()->Find(key, kFnReceivedMessage) != 0;
    int waitLeft = waitMs;
    if (held) {
        const uint32_t start = os::tick_ms();
        takeLoop();
        const uint32_t spent = os::tick_ms() - start;
        waitLeft = link->isconnect == 0 || spent >= Timeout ? 0 : AsInt(Timeout - spent);
    }
    int moved = 0;
    int arrived = 1;
    if (stored < wanted) {
        arrived =
            link->ReadFrame2534(waitLeft, key, kFnReceivedMessage, AsInt(wanted - stored), &moved);
        if (!held && arrived != 1 && moved == 0 && link->isconnect == 0) {
            *pNumMsgs = 0;
            return deviceGone();
        }
        if (!held && arrived != 1 && moved == 0) {
            *pNumMsgs = 0;
            std::memset(pMsg, 0, sizeof(PASSTHRU_MSG));
            MessagingTrace(Timeout == 0
                               ? "           C2534Comm::PassThruReadMsgs End  "
                                 "ERR_BUFFER_EMPTY(Timeout is 0)\r\n"
                               : "           C2534Comm::PassThruReadMsgs End  Timeout \r\n");
            return Refuse(ERR_BUFFER_EMPTY);
        }
        takeLoop();
    }
    if (marker && wanted == 1 && stored == 0) {
        moved = 0;
        if (link->ReadFrame2534(waitMs, key, kFnReceivedMessage, 1, &moved) == 1 || moved > 0) {
            takeLoop();
        }
    }
    *pNumMsgs = stored;

    // Messages lost to a full receive queue: the first read after it says so, with what it
    // took; the count starts again from 0.
    if (link->TakeDroppedCount(key) != 0) {
        return Refuse(ERR_BUFFER_OVERFLOW);
    }
    if (link->isconnect == 0) {
        if (stored == 0) {
            return deviceGone();
        }
        m_LastError = 0;
        return STATUS_NOERROR;
    }
    if (marker && stored == 0) {
        return Refuse(ERR_BUFFER_EMPTY);
    }
    // Every message asked for was read: that is success, also when the last one came just as
    // the time ran out (the wait then ended by its timeout, with the message moved after it).
    if (stored == wanted) {
        m_LastError = 0;
        return STATUS_NOERROR;
    }
    if (Timeout == 0) {
        MessagingTrace("           C2534Comm::PassThruReadMsgs End  STATUS_NOERROR(Timeout is "
                       "0)\r\n");
        if (stored == 0) {
            return Refuse(ERR_BUFFER_EMPTY);
        }
        return STATUS_NOERROR;
    }
    if (stored > 0) {
        return Refuse(ERR_TIMEOUT);
    }
    return Refuse(ERR_BUFFER_EMPTY);
}
