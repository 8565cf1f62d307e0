// UDS negative response codes and their names, shared by the simulated ECUs and the client.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// Negative response codes.
enum : uint8_t {
    kNrcGeneralReject = 0x10,
    kNrcServiceNotSupported = 0x11,
    kNrcSubFunctionNotSupported = 0x12,
    kNrcIncorrectLength = 0x13,
    kNrcConditionsNotCorrect = 0x22,
    kNrcRequestSequenceError = 0x24,
    kNrcRequestOutOfRange = 0x31,
    kNrcSecurityAccessDenied = 0x33,
    kNrcInvalidKey = 0x35,
    kNrcExceededAttempts = 0x36,
    kNrcTimeDelayNotExpired = 0x37,
    kNrcUploadDownloadNotAccepted = 0x70,
    kNrcWrongBlockSequenceCounter = 0x73,
    kNrcResponsePending = 0x78,
    kNrcSubFunctionNotSupportedInSession = 0x7E,
    kNrcServiceNotSupportedInSession = 0x7F,
};

// True for a request whose service takes a sub-function and whose sub-function byte has the
// suppress-positive-response bit: a positive answer is not sent.
bool suppresses_positive_answer(const uint8_t* request, size_t size);

// The name of a negative response code ("requestOutOfRange"), or "" when unknown.
const char* nrc_name(uint8_t nrc);

} // namespace sim
