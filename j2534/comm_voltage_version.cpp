// Programming voltage (one command to the VCI) and the fixed version texts.
#include "j2534/c2534_comm.h"
#include "j2534/core_commands.h"
#include "link/uart_comm_tav.h"

#include <cstring>

namespace {

constexpr int kVoltageAnswerWaitMs = 5000;

} // namespace

J2534_STATUS C2534Comm::PassThruSetProgrammingVoltage(J2534_U32 DeviceID, J2534_U32 PinNumber,
                                                      J2534_U32 Voltage) {
    CUartCommTav* link = m_pUartComm;
    if (link->isconnect == 0) {
        m_LastError = static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED);
        return ERR_DEVICE_NOT_CONNECTED;
    }
    CommandBuilder cmd = BuildProgrammingVoltageCommand(PinNumber, Voltage);
    if (link->SendFrame(cmd.data(), 1) == 0) {
        m_LastError = kLastErrorNotSent;
        return ERR_FAILED;
    }
    if (link->isconnect == 0) {
        m_LastError = static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED);
        return ERR_DEVICE_NOT_CONNECTED;
    }
    if (link->ReadFrame2534(kVoltageAnswerWaitMs, kAnyKey, kFnProgrammingVoltage, 0, nullptr) !=
        1) {
        m_LastError = kLastErrorNoAnswer;
        return ERR_TIMEOUT;
    }
    uint32_t status = 0;
    if (!TakeAnswer(kAnyKey, kFnProgrammingVoltage, &status)) {
        m_LastError = kLastErrorNoAnswer;
        return ERR_FAILED;
    }
    m_VciErrorValue = status;
    m_LastError = 0;
    return STATUS_NOERROR;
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
