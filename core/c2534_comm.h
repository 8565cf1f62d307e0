// C2534Comm: carries out each J2534 operation as commands to the VCI over the link object,
// and keeps the outcome of the last operation (last error, VCI error value).
#pragma once

#include "core/last_error_text.h"
#include "core/version.h"
#include "j2534/j2534_api.h"

#include <atomic>
#include <cstdint>
#include <optional>

class CommandBuilder;
class CUartCommTav;
struct ChannelEntry;

// Process-wide host flags, decided at start-up from the host executable's path.
extern uint32_t g_Ssm4HostFlag;
extern uint32_t g_PduHostFlag;

class C2534Comm {
public:
    C2534Comm() = default;
    virtual ~C2534Comm() = default;
    C2534Comm(const C2534Comm&) = delete;
    C2534Comm& operator=(const C2534Comm&) = delete;

    // Creates the link object; returns 1.
    int InitCommClass();
    CUartCommTav* Link() { return m_pUartComm; }
    // Hands the link object over to the caller (shut-down tears it down and deletes it).
    CUartCommTav* ReleaseLink();

    uint32_t LastError() const { return m_LastError; }
    void SetLastError(uint32_t code) { m_LastError = code; }
    uint32_t VciErrorValue() const { return m_VciErrorValue; }

    // Device open and close.
    J2534_STATUS PassThruOpen(void* pName, J2534_U32* pDeviceID);
    J2534_STATUS PassThruClose(J2534_U32 DeviceID);
    J2534_STATUS FWVersion(uint32_t* pValue);

    // Channels.
    J2534_STATUS PassThruConnect(J2534_U32 DeviceID, J2534_U32 ProtocolID, J2534_U32 Flags,
                                 J2534_U32 BaudRate, J2534_U32* pChannelID);
    J2534_STATUS PassThruDisconnect(J2534_U32 ChannelID);

    // Messages.
    J2534_STATUS PassThruWriteMsgs(J2534_U32 ChannelID, PASSTHRU_MSG* pMsg, J2534_U32* pNumMsgs,
                                   J2534_U32 Timeout);
    J2534_STATUS PassThruReadMsgs(J2534_U32 ChannelID, PASSTHRU_MSG* pMsg, J2534_U32* pNumMsgs,
                                  J2534_U32 Timeout);

    // Filters.
    J2534_STATUS PassThruStartMsgFilter(J2534_U32 ChannelID, J2534_U32 FilterType,
                                        PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                        PASSTHRU_MSG* pFlowControlMsg, J2534_U32* pFilterID);
    J2534_STATUS PassThruStopMsgFilter(J2534_U32 ChannelID, J2534_U32 FilterID);
    J2534_STATUS PassThruStartMsgFilterToDevice(J2534_U32 ChannelID, J2534_U32 FilterType,
                                                PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                                PASSTHRU_MSG* pFlowControlMsg,
                                                J2534_U32* pFilterID);
    J2534_STATUS PassThruStopMsgFilterToDevice(J2534_U32 ChannelID, J2534_U32 FilterID);

    // Periodic messages.
    J2534_STATUS PassThruStartPeriodicMsg(J2534_U32 ChannelID, PASSTHRU_MSG* pMsg,
                                          J2534_U32* pMsgID, J2534_U32 TimeInterval);
    J2534_STATUS PassThruStopPeriodicMsg(J2534_U32 ChannelID, J2534_U32 MsgID);

    // I/O controls.
    J2534_STATUS PassThruIoctl(J2534_U32 ChannelID, J2534_U32 IoctlID, void* pInput, void* pOutput);

    // Programming voltage, versions and error text.
    J2534_STATUS PassThruSetProgrammingVoltage(J2534_U32 DeviceID, J2534_U32 PinNumber,
                                               J2534_U32 Voltage);
    J2534_STATUS PassThruReadVersion(J2534_U32 DeviceID, char* pFirmwareVersion, char* pDllVersion,
                                     char* pApiVersion);
    J2534_STATUS PassThruGetLastError(char* pErrorDescription);

private:
    // How far one command to the VCI got; Ok: every step worked.
    enum class Outcome { Ok, NotSent, NotConnected, NoAnswer, NotQueued };
    struct Exchange {
        Outcome outcome = Outcome::Ok;
        uint32_t status = 0; // the answer's u32 at offset 8, once taken
        bool ok() const { return outcome == Outcome::Ok; }
        // The VCI holds nothing for the command: it never went out, or the VCI refused it.
        // A command that got no answer may still be live there.
        bool leftNothing() const {
            return outcome == Outcome::NotSent || (outcome == Outcome::Ok && status != 0);
        }
        // What an operation returns for the outcome unless it says otherwise.
        J2534_STATUS failure() const {
            switch (outcome) {
            case Outcome::Ok:
                return STATUS_NOERROR;
            case Outcome::NotConnected:
                return ERR_DEVICE_NOT_CONNECTED;
            case Outcome::NoAnswer:
                return ERR_TIMEOUT;
            case Outcome::NotSent:
            case Outcome::NotQueued:
                break;
            }
            return ERR_FAILED;
        }
    };

    // The entry of a connected channel: ChannelID is a slot 1-10 in use. nullptr otherwise.
    ChannelEntry* ConnectedChannel(J2534_U32 ChannelID);
    // A non-zero VCI status as the call's result: a J2534 code is returned as it is (the last
    // error stays as it was); any other value is ERR_FAILED, with the value as the last error
    // so that PassThruGetLastError tells it. The status is the VCI error value either way.
    J2534_STATUS VciRefused(uint32_t status);
    // The call's result from its answer: a failed exchange, the VCI's refusal, or no error
    // (then the VCI error value is 0). The last error is not cleared.
    J2534_STATUS Answered(const Exchange& answer);
    // The connected channel of a call that goes to the VCI; nullptr with *refusal set when the
    // link is down (ERR_DEVICE_NOT_CONNECTED) or the channel is not connected.
    const ChannelEntry* LiveChannel(J2534_U32 ChannelID, J2534_STATUS* refusal);
    // A call on a placeholder channel succeeds without traffic; one on a channel that is not
    // connected is refused. Empty for a real connected channel.
    std::optional<J2534_STATUS> SettledWithoutVci(const ChannelEntry* channel);
    // Records code as the last error and returns it.
    J2534_STATUS Refuse(J2534_STATUS code) {
        m_LastError = static_cast<uint32_t>(code);
        return code;
    }
    // Sends a J2534 command, then checks that the link is still up; waits up to waitMs for
    // the answer (key, code) and takes it. Sets neither the last error nor the VCI error value.
    Exchange SendCommand(const CommandBuilder& cmd, int waitMs, uint32_t key, uint32_t code);
    // Only the send and the check that the link is still up.
    Exchange SendChecked(const CommandBuilder& cmd);
    // Only the wait and the take.
    Exchange AwaitAnswer(int waitMs, uint32_t key, uint32_t code);
    // Sets the last error of a failed exchange (0x1001 not sent, 8 link down, 0x1002 no
    // answer or none queued) and returns status, by default the usual one for the outcome.
    J2534_STATUS Failed(const Exchange& exchange) { return Failed(exchange, exchange.failure()); }
    J2534_STATUS Failed(const Exchange& exchange, J2534_STATUS status);
    // Takes answers (key, code) from the answer queue until one carries data; stores its
    // u32 at offset 8 in *status. False when the queue holds none.
    bool TakeAnswer(uint32_t key, uint32_t code, uint32_t* status);

    CUartCommTav* m_pUartComm = nullptr;
    // Atomic: the unguarded exports (versions, last error) may run beside a guarded call.
    std::atomic<uint32_t> m_LastError{0};
    std::atomic<uint32_t> m_VciErrorValue{0};
};

// The version texts.
inline constexpr char kFirmwareVersionText[] = "1.01";
inline constexpr char kDllVersionText[] = TAV_DLL_VERSION_TEXT;
inline constexpr char kApiVersionText[] = "04.04";
