// Device open and close, and the firmware-version query that the open sends first.
#include "core/c2534_comm.h"
#include "core/core_commands.h"
#include "link/uart_comm_tav.h"
#include "logs/logs.h"
#include "os/event.h"
#include "os/file.h"
#include "os/thread.h"

#include <algorithm>

namespace {

constexpr uint32_t kReadyWaitMs = 13000;
constexpr uint32_t kReadyPollMs = 50;
constexpr int kAnswerWaitMs = 1000;
constexpr char kCommOpenMarker[] = "c:\\tolmo\\temp\\commopen.tmp";

} // namespace

int C2534Comm::InitCommClass() {
    m_pUartComm = new CUartCommTav();
    return 1;
}

CUartCommTav* C2534Comm::ReleaseLink() {
    CUartCommTav* link = m_pUartComm;
    m_pUartComm = nullptr;
    return link;
}

J2534_STATUS C2534Comm::PassThruOpen(void* pName, J2534_U32* pDeviceID) {
    if (pDeviceID == nullptr) {
        return Refuse(ERR_NULL_PARAMETER);
    }
    CUartCommTav* link = m_pUartComm;
    m_VciErrorValue = 0;
    const uint32_t start = os::tick_ms();
    bool up = false;
    // A host's UI thread keeps taking its window's messages while it waits, as in every
    // answer wait; a quit message ends the wait.
    for (;;) {
        const os::PumpResult pumped = os::pump_thread_messages(kPumpBatch);
        if (pumped == os::PumpResult::Quit) {
            break;
        }
        if (link->UsbReady()) {
            up = true;
            break;
        }
        const uint32_t spent = os::tick_ms() - start;
        if (spent > kReadyWaitMs) {
            break;
        }
        if (pumped == os::PumpResult::Done) {
            os::wait_input(std::min(kReadyPollMs, kReadyWaitMs + 1 - spent));
        }
    }
    if (!up) {
        WriteDebugLine("%x/20001E/PassThruOpen error : USB", 0x200029u);
        DebugOutput("\r\n");
        *pDeviceID = 0;
        link->ClearConnectStartEvent();
        return Refuse(ERR_DEVICE_NOT_CONNECTED);
    }

    link->PurgeQueues(kAnyKey);
    uint32_t firmware = 0;
    FWVersion(&firmware); // asked for its side effect on the VCI; the value is not used
    link->PurgeQueues(kAnyKey);

    if (link->SendFrame(BuildOpenCommand(os::local_time()).data(), 1) == 0) {
        m_LastError = kLastErrorNotSent;
        return ERR_FAILED;
    }
    const Exchange answer = AwaitAnswer(kAnswerWaitMs, kAnyKey, kFnOpen);
    if (!answer.ok()) {
        return Failed(answer);
    }
    m_VciErrorValue = answer.status;
    // The open starts the VCI afresh. The IDs go too: a close that found the VCI already
    // gone could not free them.
    link->m_Channels.ReleaseChannelID(kAllChannels);
    link->m_FilterIds.ReleaseAll();
    link->m_PeriodicIds.ReleaseAll();
    *pDeviceID = 1;
    m_LastError = 0;
    return STATUS_NOERROR;
}

J2534_STATUS C2534Comm::PassThruClose(J2534_U32 DeviceID) {
    CUartCommTav* link = m_pUartComm;
    // Whatever the VCI still sent belongs to nobody once the device is closed.
    if (link->isconnect == 0) {
        link->StopComm();
        link->PurgeQueues(kAnyKey);
        return Refuse(ERR_DEVICE_NOT_CONNECTED);
    }
    const Exchange answer = SendCommand(BuildCloseCommand(), kAnswerWaitMs, kAnyKey, kFnClose);
    switch (answer.outcome) {
    case Outcome::NotSent:
    case Outcome::NotConnected:
        link->StopComm();
        link->PurgeQueues(kAnyKey);
        return Failed(answer);
    case Outcome::NoAnswer:
        // The link stays up: a later open restarts it anyway.
        return Failed(answer, ERR_FAILED);
    case Outcome::Ok:
    case Outcome::NotQueued:
        break;
    }
    if (answer.ok()) {
        m_VciErrorValue = answer.status;
        link->StopComm();
    } else if (os::file_exists(kCommOpenMarker)) {
        os::delete_file(kCommOpenMarker);
    }
    link->PurgeQueues(kAnyKey);
    link->m_Channels.ReleaseChannelID(kAllChannels);
    link->m_FilterIds.ReleaseAll();
    link->m_PeriodicIds.ReleaseAll();
    m_LastError = 0;
    return STATUS_NOERROR;
}

J2534_STATUS C2534Comm::FWVersion(uint32_t* pValue) {
    CUartCommTav* link = m_pUartComm;
    if (link->isconnect == 0) {
        return Refuse(ERR_DEVICE_NOT_CONNECTED);
    }
    // The one command sent with class option 0.
    if (link->SendFrame(BuildFirmwareVersionQuery().data(), 0) == 0) {
        m_LastError = kLastErrorNotSent;
        return ERR_FAILED;
    }
    const Exchange answer = AwaitAnswer(kAnswerWaitMs, kAnyKey, kFnFirmwareVersion);
    if (!answer.ok()) {
        return Failed(answer);
    }
    if (pValue != nullptr) {
        *pValue = answer.status;
    }
    m_LastError = 0;
    return STATUS_NOERROR;
}
