#include "dll/tav_j2534_app.h"

#include "link/uart_comm_tav.h"
#include "logs/logs.h"
#include "logs/scramble_key.h"
#include "os/debug.h"
#include "os/file.h"
#include "os/ini.h"
#include "os/mutex.h"
#include "os/paths.h"
#include "os/thread.h"

#include <string>

std::atomic<uint32_t> g_CallInProgress{0};
std::atomic<uint32_t> g_LibraryOpenFlag{0};
uint32_t g_Ssm4HostFlag = 0;
uint32_t g_PduHostFlag = 0;

namespace {

CTAV_J2534App* g_theApp = nullptr;

constexpr std::size_t kHostPathLimit = 259;
constexpr uint32_t kDailyLogCloseDelayMs = 10;

std::string UpperCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

} // namespace

CTAV_J2534App::CTAV_J2534App() {
    for (std::size_t i = 0; i < kScrambleKeySize; ++i) {
        SetScrambleKeyByte(static_cast<int>(i), kScrambleKey[i]);
    }
}

bool CTAV_J2534App::InitInstance() {
    DebugOutput("          TAV2534DLL -> initialization start.\r\n");
    g_CallInProgress = 0;
    g_TraceFileFlag = 0;

    std::string hostPath = os::host_executable_path();
    if (hostPath.size() > kHostPathLimit) {
        hostPath.resize(kHostPathLimit);
    }
    hostPath = UpperCase(hostPath);
    DebugOutput(("NAME   - > " + hostPath).c_str());
    g_Ssm4HostFlag = 0;
    if (hostPath.find("SSM4.EXE") != std::string::npos) {
        g_Ssm4HostFlag = 1;
        DebugOutput("SSM4 In\n");
    }
    g_PduHostFlag = hostPath.find("PDUPROTOCOLLAYERJ2534") != std::string::npos ? 1 : 0;

    g_LoggingFlag = os::ini_read_int(kSettingsPath, "LOG", "SET", 0) == 1 ? 1 : 0;
    if (g_LoggingFlag == 1) {
        DeleteOldLogs(kDailyLogFolder, kOldLogDays);
        if (OpenDailyLog() == 0) {
            g_LoggingFlag = 0;
        }
    }

    // Another process holding the library already is no reason to change anything.
    bool alreadyExisted = false;
    m_RunningMutex = os::NamedMutex::create(kRunningMutexName, &alreadyExisted);
    DebugOutput("This DLL is running under VISTA mode");

    g_LibraryOpenFlag = 0;
    g_TraceFileFlag = os::file_exists(kTraceFilePath) ? 1 : 0;

    if (m_CoreCreated == 0) {
        m_pComm = new C2534Comm();
        m_pComm->InitCommClass();
        m_CoreCreated = 1;
    }
    m_pComm->Link()->isconnect = 0;
    m_pComm->Link()->hwType = 0;
    DebugOutput("          TAV2534DLL -> initialization END.\r\n");

    if (!os::sockets_startup()) {
        os::message_box("Windows sockets initialization failed", "TAVJPS32");
        return false;
    }
    return true;
}

int CTAV_J2534App::ExitInstance() {
    if (m_pComm != nullptr) {
        // No close command: an application that never closed only loses its link.
        m_pComm->Link()->StopComm();
        CUartCommTav* link = m_pComm->ReleaseLink();
        link->OnDestroy();
        delete link;
        delete m_pComm;
        m_pComm = nullptr;
        m_CoreCreated = 0;
    }
    if (m_RunningMutex != nullptr) {
        m_RunningMutex->close();
        m_RunningMutex = nullptr;
    }
    if (g_LoggingFlag == 1) {
        CloseDailyLog();
        os::sleep_ms(kDailyLogCloseDelayMs);
    }
    return 0;
}

bool CTAV_J2534App::LibraryIsOpen() {
    if (g_LibraryOpenFlag == 0) {
        m_pComm->SetLastError(kLastErrorNotOpen);
        return false;
    }
    return true;
}

bool CTAV_J2534App::NamesAnotherDevice(J2534_U32 DeviceID) {
    if (m_DeviceOpen == 1 && DeviceID != m_OpenDeviceID) {
        m_pComm->SetLastError(static_cast<uint32_t>(ERR_INVALID_DEVICE_ID));
        return true;
    }
    return false;
}

J2534_STATUS CTAV_J2534App::PassThruOpen(void* pName, J2534_U32* pDeviceID) {
    const J2534_STATUS status = m_pComm->PassThruOpen(pName, pDeviceID);
    if (pDeviceID != nullptr) {
        m_OpenDeviceID = *pDeviceID;
    }
    g_LibraryOpenFlag = 1;
    return status;
}

J2534_STATUS CTAV_J2534App::PassThruClose(J2534_U32 DeviceID) {
    if (NamesAnotherDevice(DeviceID)) {
        return ERR_INVALID_DEVICE_ID; // the open device stays open
    }
    const J2534_STATUS status = m_pComm->PassThruClose(DeviceID);
    g_LibraryOpenFlag = 0;
    m_DeviceOpen = 0;
    m_OpenDeviceID = 0;
    return status;
}

J2534_STATUS CTAV_J2534App::PassThruConnect(J2534_U32 DeviceID, J2534_U32 ProtocolID,
                                            J2534_U32 Flags, J2534_U32 BaudRate,
                                            J2534_U32* pChannelID) {
    if (NamesAnotherDevice(DeviceID)) {
        return ERR_INVALID_DEVICE_ID;
    }
    return m_pComm->PassThruConnect(DeviceID, ProtocolID, Flags, BaudRate, pChannelID);
}

J2534_STATUS CTAV_J2534App::PassThruDisconnect(J2534_U32 ChannelID) {
    return m_pComm->PassThruDisconnect(ChannelID);
}

J2534_STATUS CTAV_J2534App::PassThruReadMsgs(J2534_U32 ChannelID, PASSTHRU_MSG* pMsg,
                                             J2534_U32* pNumMsgs, J2534_U32 Timeout) {
    if (!LibraryIsOpen()) {
        return ERR_FAILED;
    }
    return m_pComm->PassThruReadMsgs(ChannelID, pMsg, pNumMsgs, Timeout);
}

J2534_STATUS CTAV_J2534App::PassThruWriteMsgs(J2534_U32 ChannelID, PASSTHRU_MSG* pMsg,
                                              J2534_U32* pNumMsgs, J2534_U32 Timeout) {
    if (!LibraryIsOpen()) {
        return ERR_FAILED;
    }
    return m_pComm->PassThruWriteMsgs(ChannelID, pMsg, pNumMsgs, Timeout);
}

J2534_STATUS CTAV_J2534App::PassThruStartPeriodicMsg(J2534_U32 ChannelID, PASSTHRU_MSG* pMsg,
                                                     J2534_U32* pMsgID, J2534_U32 TimeInterval) {
    return m_pComm->PassThruStartPeriodicMsg(ChannelID, pMsg, pMsgID, TimeInterval);
}

J2534_STATUS CTAV_J2534App::PassThruStopPeriodicMsg(J2534_U32 ChannelID, J2534_U32 MsgID) {
    return m_pComm->PassThruStopPeriodicMsg(ChannelID, MsgID);
}

J2534_STATUS CTAV_J2534App::PassThruStartMsgFilter(J2534_U32 ChannelID, J2534_U32 FilterType,
                                                   PASSTHRU_MSG* pMaskMsg,
                                                   PASSTHRU_MSG* pPatternMsg,
                                                   PASSTHRU_MSG* pFlowControlMsg,
                                                   J2534_U32* pFilterID) {
    if (!LibraryIsOpen()) {
        return ERR_FAILED;
    }
    return m_pComm->PassThruStartMsgFilter(ChannelID, FilterType, pMaskMsg, pPatternMsg,
                                           pFlowControlMsg, pFilterID);
}

J2534_STATUS CTAV_J2534App::PassThruStopMsgFilter(J2534_U32 ChannelID, J2534_U32 FilterID) {
    if (!LibraryIsOpen()) {
        return ERR_FAILED;
    }
    return m_pComm->PassThruStopMsgFilter(ChannelID, FilterID);
}

J2534_STATUS CTAV_J2534App::PassThruSetProgrammingVoltage(J2534_U32 DeviceID, J2534_U32 PinNumber,
                                                          J2534_U32 Voltage) {
    if (NamesAnotherDevice(DeviceID)) {
        return ERR_INVALID_DEVICE_ID;
    }
    return m_pComm->PassThruSetProgrammingVoltage(DeviceID, PinNumber, Voltage);
}

J2534_STATUS CTAV_J2534App::PassThruReadVersion(J2534_U32 DeviceID, char* pFirmwareVersion,
                                                char* pDllVersion, char* pApiVersion) {
    if (NamesAnotherDevice(DeviceID)) {
        return ERR_INVALID_DEVICE_ID;
    }
    return m_pComm->PassThruReadVersion(DeviceID, pFirmwareVersion, pDllVersion, pApiVersion);
}

J2534_STATUS CTAV_J2534App::PassThruGetLastError(char* pErrorDescription) {
    return m_pComm->PassThruGetLastError(pErrorDescription);
}

J2534_STATUS CTAV_J2534App::PassThruIoctl(J2534_U32 ChannelID, J2534_U32 IoctlID, void* pInput,
                                          void* pOutput) {
    if (!LibraryIsOpen()) {
        return ERR_FAILED;
    }
    return m_pComm->PassThruIoctl(ChannelID, IoctlID, pInput, pOutput);
}

CTAV_J2534App* TheApp() {
    return g_theApp;
}

bool TavLibraryLoad() {
    try {
        g_theApp = new CTAV_J2534App();
        if (!g_theApp->InitInstance()) {
            g_theApp->ExitInstance();
            delete g_theApp;
            g_theApp = nullptr;
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

void TavLibraryUnload(bool processExiting) {
    if (g_theApp == nullptr || processExiting) {
        // At process exit the system has ended the link's threads and closes every handle;
        // the daily log is flushed after each line.
        return;
    }
    try {
        g_theApp->ExitInstance();
    } catch (...) {
    }
    delete g_theApp;
    g_theApp = nullptr;
}
