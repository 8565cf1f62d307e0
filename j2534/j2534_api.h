// Our declarations of the SAE J2534-1 04.04 pass-thru interface: records, status codes,
// protocol, ioctl and configuration identifiers, and the fourteen functions.
// Every integer field is a 32-bit unsigned value on every build (so PASSTHRU_MSG is 4,152
// bytes on 32- and 64-bit Windows and on 64-bit Linux alike, as unsigned long is 32 bits on
// Windows of both widths); pointer fields are native pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define J2534_CALL __stdcall
#else
#define J2534_CALL
#endif

using J2534_U32 = uint32_t;
using J2534_STATUS = int32_t;

inline constexpr std::size_t kPassThruDataSize = 4128;

struct PASSTHRU_MSG {
    J2534_U32 ProtocolID;
    J2534_U32 RxStatus;
    J2534_U32 TxFlags;
    J2534_U32 Timestamp;
    J2534_U32 DataSize;
    J2534_U32 ExtraDataIndex;
    unsigned char Data[kPassThruDataSize];
};

struct SBYTE_ARRAY {
    J2534_U32 NumOfBytes;
    unsigned char* BytePtr;
};

struct SCONFIG {
    J2534_U32 Parameter;
    J2534_U32 Value;
};

struct SCONFIG_LIST {
    J2534_U32 NumOfParams;
    SCONFIG* ConfigPtr;
};

struct SPARAM {
    J2534_U32 Parameter;
    J2534_U32 Value;
    J2534_U32 Supported;
};

struct SPARAM_LIST {
    J2534_U32 NumOfParams;
    SPARAM* ParamPtr;
};

static_assert(sizeof(PASSTHRU_MSG) == 4152);
static_assert(offsetof(PASSTHRU_MSG, ProtocolID) == 0);
static_assert(offsetof(PASSTHRU_MSG, RxStatus) == 4);
static_assert(offsetof(PASSTHRU_MSG, TxFlags) == 8);
static_assert(offsetof(PASSTHRU_MSG, Timestamp) == 12);
static_assert(offsetof(PASSTHRU_MSG, DataSize) == 16);
static_assert(offsetof(PASSTHRU_MSG, ExtraDataIndex) == 20);
static_assert(offsetof(PASSTHRU_MSG, Data) == 24);
static_assert(sizeof(SCONFIG) == 8 && offsetof(SCONFIG, Value) == 4);
static_assert(sizeof(SPARAM) == 12 && offsetof(SPARAM, Supported) == 8);
static_assert(offsetof(SBYTE_ARRAY, NumOfBytes) == 0);
static_assert(offsetof(SBYTE_ARRAY, BytePtr) == sizeof(void*));
static_assert(offsetof(SCONFIG_LIST, ConfigPtr) == sizeof(void*));
static_assert(offsetof(SPARAM_LIST, ParamPtr) == sizeof(void*));
// A count and a pointer: 8 bytes with 32-bit pointers, 16 (the pointer aligned) with 64-bit.
static_assert(sizeof(SBYTE_ARRAY) == 2 * sizeof(void*) &&
              sizeof(SCONFIG_LIST) == 2 * sizeof(void*) &&
              sizeof(SPARAM_LIST) == 2 * sizeof(void*));

// Status codes.
enum : J2534_STATUS {
    STATUS_NOERROR = 0x00,
    ERR_NOT_SUPPORTED = 0x01,
    ERR_INVALID_CHANNEL_ID = 0x02,
    ERR_INVALID_PROTOCOL_ID = 0x03,
    ERR_NULL_PARAMETER = 0x04,
    ERR_INVALID_IOCTL_VALUE = 0x05,
    ERR_INVALID_FLAGS = 0x06,
    ERR_FAILED = 0x07,
    ERR_DEVICE_NOT_CONNECTED = 0x08,
    ERR_TIMEOUT = 0x09,
    ERR_INVALID_MSG = 0x0A,
    ERR_INVALID_TIME_INTERVAL = 0x0B,
    ERR_EXCEEDED_LIMIT = 0x0C,
    ERR_INVALID_MSG_ID = 0x0D,
    ERR_DEVICE_IN_USE = 0x0E,
    ERR_INVALID_IOCTL_ID = 0x0F,
    ERR_BUFFER_EMPTY = 0x10,
    ERR_BUFFER_FULL = 0x11,
    ERR_BUFFER_OVERFLOW = 0x12,
    ERR_PIN_INVALID = 0x13,
    ERR_CHANNEL_IN_USE = 0x14,
    ERR_MSG_PROTOCOL_ID = 0x15,
    ERR_INVALID_FILTER_ID = 0x16,
    ERR_NO_FLOW_CONTROL = 0x17,
    ERR_NOT_UNIQUE = 0x18,
    ERR_INVALID_BAUDRATE = 0x19,
    ERR_INVALID_DEVICE_ID = 0x1A,
};

// Protocol identifiers.
enum : J2534_U32 {
    J1850VPW = 0x01,
    J1850PWM = 0x02,
    ISO9141 = 0x03,
    ISO14230 = 0x04,
    CAN = 0x05,
    ISO15765 = 0x06,
    SCI_A_ENGINE = 0x07,
    SCI_A_TRANS = 0x08,
    SCI_B_ENGINE = 0x09,
    SCI_B_TRANS = 0x0A,
};

// I/O control identifiers.
enum : J2534_U32 {
    GET_CONFIG = 0x01,
    SET_CONFIG = 0x02,
    READ_VBATT = 0x03,
    FIVE_BAUD_INIT = 0x04,
    FAST_INIT = 0x05,
    CLEAR_TX_BUFFER = 0x07,
    CLEAR_RX_BUFFER = 0x08,
    CLEAR_PERIODIC_MSGS = 0x09,
    CLEAR_MSG_FILTERS = 0x0A,
    CLEAR_FUNCT_MSG_LOOKUP_TABLE = 0x0B,
    ADD_TO_FUNCT_MSG_LOOKUP_TABLE = 0x0C,
    DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE = 0x0D,
    READ_PROG_VOLTAGE = 0x0E,
    GET_DEVICE_INFO = 0x800C,
    GET_PROTOCOL_INFO = 0x800D,
};

// Configuration parameters.
enum : J2534_U32 {
    DATA_RATE = 0x01,
    LOOPBACK = 0x03,
    NODE_ADDRESS = 0x04,
    NETWORK_LINE = 0x05,
    P1_MIN = 0x06,
    P1_MAX = 0x07,
    P2_MIN = 0x08,
    P2_MAX = 0x09,
    P3_MIN = 0x0A,
    P3_MAX = 0x0B,
    P4_MIN = 0x0C,
    P4_MAX = 0x0D,
    W1 = 0x0E,
    W2 = 0x0F,
    W3 = 0x10,
    W4 = 0x11,
    W5 = 0x12,
    TIDLE = 0x13,
    TINIL = 0x14,
    TWUP = 0x15,
    PARITY = 0x16,
    BIT_SAMPLE_POINT = 0x17,
    SYNC_JUMP_WIDTH = 0x18,
    W0 = 0x19,
    T1_MAX = 0x1A,
    T2_MAX = 0x1B,
    T4_MAX = 0x1C,
    T5_MAX = 0x1D,
    ISO15765_BS = 0x1E,
    ISO15765_STMIN = 0x1F,
    DATA_BITS = 0x20,
    FIVE_BAUD_MOD = 0x21,
    BS_TX = 0x22,
    STMIN_TX = 0x23,
    T3_MAX = 0x24,
    ISO15765_WFT_MAX = 0x25,
};

// Filter types.
enum : J2534_U32 {
    PASS_FILTER = 0x01,
    BLOCK_FILTER = 0x02,
    FLOW_CONTROL_FILTER = 0x03,
};

// RxStatus bits.
enum : J2534_U32 {
    TX_MSG_TYPE = 0x00000001,
    START_OF_MESSAGE = 0x00000002,
    RX_BREAK = 0x00000004,
    TX_INDICATION = 0x00000008,
    ISO15765_PADDING_ERROR = 0x00000010,
    ISO15765_ADDR_TYPE = 0x00000080,
};

// TxFlags bits.
enum : J2534_U32 {
    ISO15765_FRAME_PAD = 0x00000040,
    ISO15765_ADDR_TYPE_TX = 0x00000080,
    CAN_29BIT_ID = 0x00000100,
    WAIT_P3_MIN_ONLY = 0x00000200,
    SCI_MODE = 0x00400000,
    SCI_TX_VOLTAGE = 0x00800000,
};

// Connect flags.
enum : J2534_U32 {
    CONNECT_CAN_29BIT_ID = 0x00000100,
    ISO9141_NO_CHECKSUM = 0x00000200,
    CAN_ID_BOTH = 0x00000800,
    ISO9141_K_LINE_ONLY = 0x00001000,
};

// Programming voltage specials.
enum : J2534_U32 {
    SHORT_TO_GROUND = 0xFFFFFFFE,
    VOLTAGE_OFF = 0xFFFFFFFF,
};

// The fourteen functions, as an application (or our j2534 client) sees them.
extern "C" {
using PTOPEN = J2534_STATUS(J2534_CALL*)(void* pName, J2534_U32* pDeviceID);
using PTCLOSE = J2534_STATUS(J2534_CALL*)(J2534_U32 DeviceID);
using PTCONNECT = J2534_STATUS(J2534_CALL*)(J2534_U32 DeviceID, J2534_U32 ProtocolID,
                                            J2534_U32 Flags, J2534_U32 BaudRate,
                                            J2534_U32* pChannelID);
using PTDISCONNECT = J2534_STATUS(J2534_CALL*)(J2534_U32 ChannelID);
using PTREADMSGS = J2534_STATUS(J2534_CALL*)(J2534_U32 ChannelID, PASSTHRU_MSG* pMsg,
                                             J2534_U32* pNumMsgs, J2534_U32 Timeout);
using PTWRITEMSGS = J2534_STATUS(J2534_CALL*)(J2534_U32 ChannelID, PASSTHRU_MSG* pMsg,
                                              J2534_U32* pNumMsgs, J2534_U32 Timeout);
using PTSTARTPERIODICMSG = J2534_STATUS(J2534_CALL*)(J2534_U32 ChannelID, PASSTHRU_MSG* pMsg,
                                                     J2534_U32* pMsgID, J2534_U32 TimeInterval);
using PTSTOPPERIODICMSG = J2534_STATUS(J2534_CALL*)(J2534_U32 ChannelID, J2534_U32 MsgID);
using PTSTARTMSGFILTER = J2534_STATUS(J2534_CALL*)(J2534_U32 ChannelID, J2534_U32 FilterType,
                                                   PASSTHRU_MSG* pMaskMsg,
                                                   PASSTHRU_MSG* pPatternMsg,
                                                   PASSTHRU_MSG* pFlowControlMsg,
                                                   J2534_U32* pFilterID);
using PTSTOPMSGFILTER = J2534_STATUS(J2534_CALL*)(J2534_U32 ChannelID, J2534_U32 FilterID);
using PTSETPROGRAMMINGVOLTAGE = J2534_STATUS(J2534_CALL*)(J2534_U32 DeviceID, J2534_U32 PinNumber,
                                                          J2534_U32 Voltage);
using PTREADVERSION = J2534_STATUS(J2534_CALL*)(J2534_U32 DeviceID, char* pFirmwareVersion,
                                                char* pDllVersion, char* pApiVersion);
using PTGETLASTERROR = J2534_STATUS(J2534_CALL*)(char* pErrorDescription);
using PTIOCTL = J2534_STATUS(J2534_CALL*)(J2534_U32 ChannelID, J2534_U32 IoctlID, void* pInput,
                                          void* pOutput);
}
