// CTAV_J2534App: the library's application object. Start-up at load, shut-down at unload,
// and one forwarding method per exported function between the export frame and the core.
#pragma once

#include "core/c2534_comm.h"
#include "j2534/j2534_api.h"

#include <atomic>
#include <cstdint>

namespace os {
class NamedMutex;
}

// Process-wide flags of the export frame.
extern std::atomic<uint32_t> g_CallInProgress;  // a guarded call runs
extern std::atomic<uint32_t> g_LibraryOpenFlag; // an open reached the core since the last close

inline constexpr char kSettingsPath[] = "C:\\DEDERIZAVOD\\RERUDU32.ini";
inline constexpr char kRunningMutexName[] = "Global\\TAV J2534 DLL Running";
inline constexpr int kOldLogDays = 15;

class CTAV_J2534App {
public:
    CTAV_J2534App();
    ~CTAV_J2534App() = default;
    CTAV_J2534App(const CTAV_J2534App&) = delete;
    CTAV_J2534App& operator=(const CTAV_J2534App&) = delete;

    // False makes the load fail (sockets could not be started).
    bool InitInstance();
    int ExitInstance();

    C2534Comm* Core() { return m_pComm; }

    // Forwarding methods, same arguments as the exports.
    J2534_STATUS PassThruOpen(void* pName, J2534_U32* pDeviceID);
    J2534_STATUS PassThruClose(J2534_U32 DeviceID);
    J2534_STATUS PassThruConnect(J2534_U32 DeviceID, J2534_U32 ProtocolID, J2534_U32 Flags,
                                 J2534_U32 BaudRate, J2534_U32* pChannelID);
    J2534_STATUS PassThruDisconnect(J2534_U32 ChannelID);
    J2534_STATUS PassThruReadMsgs(J2534_U32 ChannelID, PASSTHRU_MSG* pMsg, J2534_U32* pNumMsgs,
                                  J2534_U32 Timeout);
    J2534_STATUS PassThruWriteMsgs(J2534_U32 ChannelID, PASSTHRU_MSG* pMsg, J2534_U32* pNumMsgs,
                                   J2534_U32 Timeout);
    J2534_STATUS PassThruStartPeriodicMsg(J2534_U32 ChannelID, PASSTHRU_MSG* pMsg,
                                          J2534_U32* pMsgID, J2534_U32 TimeInterval);
    J2534_STATUS PassThruStopPeriodicMsg(J2534_U32 ChannelID, J2534_U32 MsgID);
    J2534_STATUS PassThruStartMsgFilter(J2534_U32 ChannelID, J2534_U32 FilterType,
                                        PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                        PASSTHRU_MSG* pFlowControlMsg, J2534_U32* pFilterID);
    J2534_STATUS PassThruStopMsgFilter(J2534_U32 ChannelID, J2534_U32 FilterID);
    J2534_STATUS PassThruSetProgrammingVoltage(J2534_U32 DeviceID, J2534_U32 PinNumber,
                                               J2534_U32 Voltage);
    J2534_STATUS PassThruReadVersion(J2534_U32 DeviceID, char* pFirmwareVersion, char* pDllVersion,
                                     char* pApiVersion);
    J2534_STATUS PassThruGetLastError(char* pErrorDescription);
    J2534_STATUS PassThruIoctl(J2534_U32 ChannelID, J2534_U32 IoctlID, void* pInput, void* pOutput);

    // Atomic: the unguarded exports (open, close, versions) may run beside any call.
    std::atomic<uint32_t> m_DeviceOpen{0};
    std::atomic<uint32_t> m_OpenDeviceID{0};

private:
    // The open test of the five functions that need an opened library.
    bool LibraryIsOpen();
    // While a device is open, a DeviceID that is not its own names no device: true, with
    // ERR_INVALID_DEVICE_ID as the last error. Before an open the calls go on as they do.
    bool NamesAnotherDevice(J2534_U32 DeviceID);

    C2534Comm* m_pComm = nullptr;
    uint32_t m_CoreCreated = 0;
    os::NamedMutex* m_RunningMutex = nullptr;
};

// The application object between load and unload; null outside.
CTAV_J2534App* TheApp();

// Called by the platform's load hook: constructs the application object and runs start-up.
// False: the load must fail.
bool TavLibraryLoad();
// Called by the platform's unload hook. processExiting: the process is ending and its other
// threads are gone already; only what the system does not clean up by itself is done.
void TavLibraryUnload(bool processExiting);
