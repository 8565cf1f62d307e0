// Device open and close, and the firmware-version query that the open sends first.
#include "j2534/c2534_comm.h"
#include "j2534/core_commands.h"
#include "j2534/logs.h"
#include "link/uart_comm_tav.h"
#include "os/file.h"
#include "os/thread.h"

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

J2534_STATUS C2534Comm::PassThruOpen(void* pName, J2534_U32* pDeviceID) {
    if (pDeviceID == nullptr) {
        m_LastError = static_cast<uint32_t>(ERR_NULL_PARAMETER);
        return ERR_NULL_PARAMETER;
    }
    CUartCommTav* link = m_pUartComm;
    m_VciErrorValue = 0;
    const uint32_t start = os::tick_ms();
    bool up = false;
    for (;;) {
        if (link->UsbReady()) {
            up = true;
            break;
        }
        if (os::tick_ms() - start > kReadyWaitMs) {
            break;
        }
        os::sleep_ms(kReadyPollMs);
    }
    if (!up) {
        WriteDebugLine("%x/20001E/PassThruOpen error : USB", 0x200029u);
        DebugOutput("\r\n");
        *pDeviceID = 0;
        link->ClearConnectStartEvent();
        m_LastError = static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED);
        return ERR_DEVICE_NOT_CONNECTED;
    }

    link->PurgeQueues(kAnyKey);
    uint32_t firmware = 0;
    FWVersion(&firmware); // asked for its side effect on the VCI; the value is not used
    link->PurgeQueues(kAnyKey);

    CommandBuilder cmd = BuildOpenCommand(os::local_time());
    if (link->SendFrame(cmd.data(), 1) == 0) {
        m_LastError = kLastErrorNotSent;
        return ERR_FAILED;
    }
    cmd.Clear();
    if (link->ReadFrame2534(kAnswerWaitMs, kAnyKey, kFnOpen, 0, nullptr) != 1) {
        m_LastError = kLastErrorNoAnswer;
        return ERR_TIMEOUT;
    }
    uint32_t status = 0;
    if (!TakeAnswer(kAnyKey, kFnOpen, &status)) {
        m_LastError = kLastErrorNoAnswer;
        return ERR_FAILED;
    }
    m_VciErrorValue = status;
    link->m_Channels.ReleaseChannelID(kAllChannels);
    *pDeviceID = 1;
    m_LastError = 0;
    return STATUS_NOERROR;
}

J2534_STATUS C2534Comm::PassThruClose(J2534_U32 DeviceID) {
    CUartCommTav* link = m_pUartComm;
    if (link->isconnect == 0) {
        link->StopComm();
        m_LastError = static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED);
        return ERR_DEVICE_NOT_CONNECTED;
    }
    CommandBuilder cmd = BuildCloseCommand();
    if (link->SendFrame(cmd.data(), 1) == 0) {
        link->StopComm();
        m_LastError = kLastErrorNotSent;
        return ERR_FAILED;
    }
    if (link->isconnect == 0) {
        link->StopComm();
        m_LastError = static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED);
        return ERR_DEVICE_NOT_CONNECTED;
    }
    cmd.Clear();
    if (link->ReadFrame2534(kAnswerWaitMs, kAnyKey, kFnClose, 0, nullptr) != 1) {
        // The link stays up: a later open restarts it anyway.
        m_LastError = kLastErrorNoAnswer;
        return ERR_FAILED;
    }
    uint32_t status = 0;
    if (TakeAnswer(kAnyKey, kFnClose, &status)) {
        m_VciErrorValue = status;
        link->StopComm();
    } else {
        link->PurgeQueues(kAnyKey);
        if (os::file_exists(kCommOpenMarker)) {
            os::delete_file(kCommOpenMarker);
        }
    }
    link->m_Channels.ReleaseChannelID(kAllChannels);
    link->m_FilterIds.ReleaseAll();
    link->m_PeriodicIds.ReleaseAll();
    m_LastError = 0;
    return STATUS_NOERROR;
}

J2534_STATUS C2534Comm::FWVersion(uint32_t* pValue) {
    CUartCommTav* link = m_pUartComm;
    if (link->isconnect == 0) {
        m_LastError = static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED);
        return ERR_DEVICE_NOT_CONNECTED;
    }
    CommandBuilder cmd = BuildFirmwareVersionQuery();
    if (link->SendFrame(cmd.data(), 0) == 0) {
        m_LastError = kLastErrorNotSent;
        return ERR_FAILED;
    }
    if (link->ReadFrame2534(kAnswerWaitMs, kAnyKey, kFnFirmwareVersion, 0, nullptr) != 1) {
        m_LastError = kLastErrorNoAnswer;
        return ERR_TIMEOUT;
    }
    uint32_t value = 0;
    if (!TakeAnswer(kAnyKey, kFnFirmwareVersion, &value)) {
        m_LastError = kLastErrorNoAnswer;
        return ERR_FAILED;
    }
    if (pValue != nullptr) {
        *pValue = value;
    }
    m_LastError = 0;
    return STATUS_NOERROR;
}
