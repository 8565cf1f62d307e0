// The description of the last core operation's outcome.
#include "j2534/c2534_comm.h"

#include <cstdio>
#include <cstring>

namespace {

// Every text fits in 31 bytes with its terminator; callers' buffers are 80 by convention.
constexpr std::size_t kErrorTextLimit = 31;

const char* FixedErrorText(uint32_t lastError) {
    switch (lastError) {
    case kLastErrorNotSent:
        return "Send Data To Vci Error";
    case kLastErrorNoAnswer:
        return "Read Data From Vci Error";
    case kLastErrorVciOperation:
        return "Vci Operation Error";
    case kLastErrorNotSupported:
        return "API Not support";
    case kLastErrorNotOpen:
        return "Not Passthru Connect Condition";
    default:
        return nullptr;
    }
}

} // namespace

void FormatLastErrorText(uint32_t lastError, char* text, std::size_t size) {
    if (text == nullptr || size == 0) {
        return;
    }
    if (const char* fixed = FixedErrorText(lastError)) {
        std::snprintf(text, size, "%s", fixed);
    } else {
        // The value is shown as the signed decimal a 32-bit "%d" gives.
        std::snprintf(text, size, "Error Not Define[%d]", static_cast<int32_t>(lastError));
    }
}

J2534_STATUS C2534Comm::PassThruGetLastError(char* pErrorDescription) {
    if (pErrorDescription == nullptr) {
        return STATUS_NOERROR;
    }
    FormatLastErrorText(m_LastError, pErrorDescription, kErrorTextLimit);
    return STATUS_NOERROR;
}
