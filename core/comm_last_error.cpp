// The description of the last core operation's outcome.
#include "core/c2534_comm.h"

namespace {

// Every text fits in 31 bytes with its terminator; callers' buffers are 80 by convention.
constexpr std::size_t kErrorTextLimit = 31;

} // namespace

J2534_STATUS C2534Comm::PassThruGetLastError(char* pErrorDescription) {
    if (pErrorDescription == nullptr) {
        return STATUS_NOERROR;
    }
    FormatLastErrorText(m_LastError, pErrorDescription, kErrorTextLimit);
    return STATUS_NOERROR;
}
