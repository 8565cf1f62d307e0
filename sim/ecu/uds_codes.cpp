#include "sim/ecu/uds_codes.h"

namespace sim {

bool suppresses_positive_answer(const uint8_t* request, size_t size) {
    if (size < 2 || (request[1] & 0x80) == 0)
        return false;
    switch (request[0]) { // the services that carry a sub-function
    case 0x10:
    case 0x11:
    case 0x19:
    case 0x27:
    case 0x28:
    case 0x31:
    case 0x3E:
    case 0x85:
        return true;
    default:
        return false;
    }
}

const char* nrc_name(uint8_t nrc) {
    switch (nrc) {
    case 0x10:
        return "generalReject";
    case 0x11:
        return "serviceNotSupported";
    case 0x12:
        return "subFunctionNotSupported";
    case 0x13:
        return "incorrectMessageLengthOrInvalidFormat";
    case 0x14:
        return "responseTooLong";
    case 0x21:
        return "busyRepeatRequest";
    case 0x22:
        return "conditionsNotCorrect";
    case 0x24:
        return "requestSequenceError";
    case 0x25:
        return "noResponseFromSubnetComponent";
    case 0x26:
        return "failurePreventsExecutionOfRequestedAction";
    case 0x31:
        return "requestOutOfRange";
    case 0x33:
        return "securityAccessDenied";
    case 0x35:
        return "invalidKey";
    case 0x36:
        return "exceedNumberOfAttempts";
    case 0x37:
        return "requiredTimeDelayNotExpired";
    case 0x70:
        return "uploadDownloadNotAccepted";
    case 0x71:
        return "transferDataSuspended";
    case 0x72:
        return "generalProgrammingFailure";
    case 0x73:
        return "wrongBlockSequenceCounter";
    case 0x78:
        return "requestCorrectlyReceived-ResponsePending";
    case 0x7E:
        return "subFunctionNotSupportedInActiveSession";
    case 0x7F:
        return "serviceNotSupportedInActiveSession";
    default:
        return "";
    }
}

} // namespace sim
