// The fourteen exported functions: the call-in-progress guard, the open bookkeeping, the
// daily-log trace lines and the one host adjustment around each forwarding method.
// No C++ exception leaves this file.
#include "core/trace_lines.h"
#include "dll/tav_j2534_app.h"
#include "j2534/j2534_api.h"
#include "link/uart_comm_tav.h"
#include "logs/logs.h"
#include "os/clock.h"

#include <string>

#if defined(_WIN32)
// Names and ordinals come from TAVJPS32.def; dllexport would add decorated duplicates.
#define TAV_EXPORT extern "C"
#else
#define TAV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Holds the call-in-progress flag for one guarded call; a call that finds it set is refused.
class CallGuard {
public:
    CallGuard() : acquired_(g_CallInProgress.exchange(1) == 0) {}
    // The open's: taken whoever held it, for an open always proceeds and ends a stale guard.
    struct Always {};
    explicit CallGuard(Always) : acquired_(true) { g_CallInProgress = 1; }
    ~CallGuard() {
        if (acquired_) {
            g_CallInProgress = 0;
        }
    }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;
    bool acquired() const { return acquired_; }

private:
    bool acquired_;
};

bool Logging() {
    return g_LoggingFlag == 1;
}

void Log(const std::string& line) {
    WriteDailyLogLine(line.c_str());
}

// The first *pNumMsgs messages of a caller's array, each with data, as Read or Write lines.
void LogMessages(const char* what, const PASSTHRU_MSG* pMsg, const J2534_U32* pNumMsgs) {
    if (pMsg == nullptr || pNumMsgs == nullptr) {
        return;
    }
    for (J2534_U32 i = 0; i < *pNumMsgs; ++i) {
        if (pMsg[i].DataSize > 0) {
            Log(MessageTraceLine(os::local_time(), what, i + 1, pMsg[i]));
        }
    }
}

void SetCoreLastError(CTAV_J2534App* app, uint32_t code) {
    if (app->Core() != nullptr) {
        app->Core()->SetLastError(code);
    }
}

// The frame of an export that is not held off by the guard: no application, or an
// exception, gives ERR_FAILED.
template <typename Call> J2534_STATUS Unguarded(Call call) noexcept {
    try {
        CTAV_J2534App* app = TheApp();
        if (app == nullptr) {
            return ERR_FAILED;
        }
        return call(*app);
    } catch (...) {
        return ERR_FAILED;
    }
}

// The same behind the call-in-progress guard, taken before anything else: a call that finds
// another one running gets ERR_FAILED.
template <typename Call> J2534_STATUS Guarded(Call call) noexcept {
    try {
        CallGuard guard;
        CTAV_J2534App* app = TheApp();
        if (!guard.acquired() || app == nullptr) {
            return ERR_FAILED;
        }
        return call(*app);
    } catch (...) {
        return ERR_FAILED;
    }
}

} // namespace

TAV_EXPORT J2534_STATUS J2534_CALL PassThruClose(J2534_U32 DeviceID);

TAV_EXPORT J2534_STATUS J2534_CALL PassThruOpen(void* pName, J2534_U32* pDeviceID) {
    // Its waits take the window's messages: a J2534 call made from one is refused, as during
    // any other call's wait.
    const CallGuard guard(CallGuard::Always{});
    return Unguarded([&](CTAV_J2534App& app) -> J2534_STATUS {
        if (pDeviceID == nullptr) {
            SetCoreLastError(&app, static_cast<uint32_t>(ERR_NULL_PARAMETER));
            return ERR_NULL_PARAMETER;
        }
        if (app.m_DeviceOpen == 1) {
            PassThruClose(app.m_OpenDeviceID);
        }
        CUartCommTav* link = app.Core()->Link();
        link->SelectUsbTransport();
        if (link->isconnect == 1) {
            link->StopComm();
        }
        if (link->StartComm() == 0) {
            app.Core()->SetLastError(static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED));
            return ERR_DEVICE_NOT_CONNECTED;
        }
        const J2534_STATUS status = app.PassThruOpen(pName, pDeviceID);
        if (status == STATUS_NOERROR) {
            app.m_DeviceOpen = 1;
        }
        return status;
    });
}

TAV_EXPORT J2534_STATUS J2534_CALL PassThruClose(J2534_U32 DeviceID) {
    return Unguarded(
        [&](CTAV_J2534App& app) -> J2534_STATUS { return app.PassThruClose(DeviceID); });
}

TAV_EXPORT J2534_STATUS J2534_CALL PassThruConnect(J2534_U32 DeviceID, J2534_U32 ProtocolID,
                                                   J2534_U32 Flags, J2534_U32 BaudRate,
                                                   J2534_U32* pChannelID) {
    return Guarded([&](CTAV_J2534App& app) -> J2534_STATUS {
        const J2534_STATUS status =
            app.PassThruConnect(DeviceID, ProtocolID, Flags, BaudRate, pChannelID);
        if (Logging() && pChannelID != nullptr) {
            Log(ConnectTraceLine(os::local_time(), ProtocolID, BaudRate, Flags, *pChannelID));
        }
        return status;
    });
}

TAV_EXPORT J2534_STATUS J2534_CALL PassThruDisconnect(J2534_U32 ChannelID) {
    return Guarded([&](CTAV_J2534App& app) -> J2534_STATUS {
        const J2534_STATUS status = app.PassThruDisconnect(ChannelID);
        if (Logging()) {
            Log(DisconnectTraceLine(os::local_time(), ChannelID));
        }
        return status;
    });
}

TAV_EXPORT J2534_STATUS J2534_CALL PassThruReadMsgs(J2534_U32 ChannelID, PASSTHRU_MSG* pMsg,
                                                    J2534_U32* pNumMsgs, J2534_U32 Timeout) {
    return Guarded([&](CTAV_J2534App& app) -> J2534_STATUS {
        const bool passesOpenTest = g_LibraryOpenFlag != 0;
        const J2534_STATUS status = app.PassThruReadMsgs(ChannelID, pMsg, pNumMsgs, Timeout);
        // That host does not expect the padding-error bit: it is taken off what it reads.
        if (passesOpenTest && g_Ssm4HostFlag == 1 && pMsg != nullptr && pNumMsgs != nullptr) {
            for (J2534_U32 i = 0; i < *pNumMsgs; ++i) {
                pMsg[i].RxStatus &= ~static_cast<J2534_U32>(ISO15765_PADDING_ERROR);
            }
        }
        if (Logging() && status != ERR_BUFFER_EMPTY) {
            LogMessages("Read", pMsg, pNumMsgs);
        }
        return status;
    });
}

TAV_EXPORT J2534_STATUS J2534_CALL PassThruWriteMsgs(J2534_U32 ChannelID, PASSTHRU_MSG* pMsg,
                                                     J2534_U32* pNumMsgs, J2534_U32 Timeout) {
    return Guarded([&](CTAV_J2534App& app) -> J2534_STATUS {
        if (Logging()) {
            LogMessages("Write", pMsg, pNumMsgs);
        }
        return app.PassThruWriteMsgs(ChannelID, pMsg, pNumMsgs, Timeout);
    });
}

TAV_EXPORT J2534_STATUS J2534_CALL PassThruStartPeriodicMsg(J2534_U32 ChannelID, PASSTHRU_MSG* pMsg,
                                                            J2534_U32* pMsgID,
                                                            J2534_U32 TimeInterval) {
    return Guarded([&](CTAV_J2534App& app) -> J2534_STATUS {
        const J2534_STATUS status =
            app.PassThruStartPeriodicMsg(ChannelID, pMsg, pMsgID, TimeInterval);
        if (Logging() && pMsg != nullptr && pMsgID != nullptr && pMsg->DataSize > 0) {
            Log(StartPeriodicTraceLine(os::local_time(), *pMsgID, TimeInterval, *pMsg));
        }
        return status;
    });
}

TAV_EXPORT J2534_STATUS J2534_CALL PassThruStopPeriodicMsg(J2534_U32 ChannelID, J2534_U32 MsgID) {
    return Guarded([&](CTAV_J2534App& app) -> J2534_STATUS {
        const J2534_STATUS status = app.PassThruStopPeriodicMsg(ChannelID, MsgID);
        if (Logging()) {
            Log(StopPeriodicTraceLine(os::local_time(), MsgID));
        }
        return status;
    });
}

TAV_EXPORT J2534_STATUS J2534_CALL PassThruStartMsgFilter(J2534_U32 ChannelID, J2534_U32 FilterType,
                                                          PASSTHRU_MSG* pMaskMsg,
                                                          PASSTHRU_MSG* pPatternMsg,
                                                          PASSTHRU_MSG* pFlowControlMsg,
                                                          J2534_U32* pFilterID) {
    return Guarded([&](CTAV_J2534App& app) -> J2534_STATUS {
        return app.PassThruStartMsgFilter(ChannelID, FilterType, pMaskMsg, pPatternMsg,
                                          pFlowControlMsg, pFilterID);
    });
}

TAV_EXPORT J2534_STATUS J2534_CALL PassThruStopMsgFilter(J2534_U32 ChannelID, J2534_U32 FilterID) {
    return Guarded([&](CTAV_J2534App& app) -> J2534_STATUS {
        return app.PassThruStopMsgFilter(ChannelID, FilterID);
    });
}

TAV_EXPORT J2534_STATUS J2534_CALL PassThruSetProgrammingVoltage(J2534_U32 DeviceID,
                                                                 J2534_U32 PinNumber,
                                                                 J2534_U32 Voltage) {
    return Guarded([&](CTAV_J2534App& app) -> J2534_STATUS {
        return app.PassThruSetProgrammingVoltage(DeviceID, PinNumber, Voltage);
    });
}

TAV_EXPORT J2534_STATUS J2534_CALL PassThruReadVersion(J2534_U32 DeviceID, char* pFirmwareVersion,
                                                       char* pDllVersion, char* pApiVersion) {
    return Unguarded([&](CTAV_J2534App& app) -> J2534_STATUS {
        return app.PassThruReadVersion(DeviceID, pFirmwareVersion, pDllVersion, pApiVersion);
    });
}

TAV_EXPORT J2534_STATUS J2534_CALL PassThruGetLastError(char* pErrorDescription) {
    return Unguarded([&](CTAV_J2534App& app) -> J2534_STATUS {
        return app.PassThruGetLastError(pErrorDescription);
    });
}

TAV_EXPORT J2534_STATUS J2534_CALL PassThruIoctl(J2534_U32 ChannelID, J2534_U32 IoctlID,
                                                 void* pInput, void* pOutput) {
    return Guarded([&](CTAV_J2534App& app) -> J2534_STATUS {
        if (Logging()) {
            const os::LocalTime now = os::local_time();
            if (IoctlID == FIVE_BAUD_INIT && pInput != nullptr) {
                Log(FiveBaudInitTraceLine(now, *static_cast<const SBYTE_ARRAY*>(pInput)));
            } else if (IoctlID == FAST_INIT && pInput != nullptr) {
                Log(FastInitTraceLine(now, *static_cast<const PASSTHRU_MSG*>(pInput)));
            }
        }
        return app.PassThruIoctl(ChannelID, IoctlID, pInput, pOutput);
    });
}
