// The texts that describe the core's last error.
#include "core/last_error_text.h"

#include <cstdio>

namespace {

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
