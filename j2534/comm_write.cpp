// Message transmit.
// NOT BUILT YET: only the link test is in place; the operation itself comes later.
#include "j2534/c2534_comm.h"
#include "link/uart_comm_tav.h"

J2534_STATUS C2534Comm::PassThruWriteMsgs(J2534_U32 ChannelID, PASSTHRU_MSG* pMsg,
                                          J2534_U32* pNumMsgs, J2534_U32 Timeout) {
    if (m_pUartComm->isconnect == 0) {
        m_LastError = static_cast<uint32_t>(ERR_DEVICE_NOT_CONNECTED);
        return ERR_DEVICE_NOT_CONNECTED;
    }
    m_LastError = kLastErrorNotSupported;
    return ERR_NOT_SUPPORTED;
}
