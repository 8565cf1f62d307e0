// Programming voltage (one command to the VCI) and the fixed version texts.
#include "core/c2534_comm.h"
#include "core/core_commands.h"
#include "link/uart_comm_tav.h"

#include <cstring>

namespace {

constexpr int kVoltageAnswerWaitMs = 5000;

} // namespace

J2534_STATUS C2534Comm::PassThruSetProgrammingVoltage(J2534_U32 DeviceID, J2534_U32 PinNumber,
                                                      J2534_U32 Voltage) {
    if (m_pUartComm->isconnect == 0) {
        return Refuse(ERR_DEVICE_NOT_CONNECTED);
    }
    const Exchange answer = SendCommand(BuildProgrammingVoltageCommand(PinNumber, Voltage),
                                        kVoltageAnswerWaitMs, kAnyKey, kFnProgrammingVoltage);
    const J2534_STATUS result = Answered(answer);
    if (result == STATUS_NOERROR) {
        m_LastError = 0;
    }
    return result;
}

J2534_STATUS C2534Comm::PassThruReadVersion(J2534_U32 DeviceID, char* pFirmwareVersion,
                                            char* pDllVersion, char* pApiVersion) {
    if (pDllVersion != nullptr) {
        std::memcpy(pDllVersion, kDllVersionText, sizeof kDllVersionText);
    }
    if (pApiVersion != nullptr) {
        std::memcpy(pApiVersion, kApiVersionText, sizeof kApiVersionText);
    }
    if (pFirmwareVersion != nullptr) {
        std::memcpy(pFirmwareVersion, kFirmwareVersionText, sizeof kFirmwareVersionText);
    }
    m_LastError = 0;
    return STATUS_NOERROR;
}
