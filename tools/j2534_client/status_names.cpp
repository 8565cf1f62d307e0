#include "tools/j2534_client/status_names.h"

#include <cstdio>

namespace j2534client {

std::string StatusName(J2534_STATUS status) {
    static const char* const kNames[] = {
        "STATUS_NOERROR",           "ERR_NOT_SUPPORTED",
        "ERR_INVALID_CHANNEL_ID",   "ERR_INVALID_PROTOCOL_ID",
        "ERR_NULL_PARAMETER",       "ERR_INVALID_IOCTL_VALUE",
        "ERR_INVALID_FLAGS",        "ERR_FAILED",
        "ERR_DEVICE_NOT_CONNECTED", "ERR_TIMEOUT",
        "ERR_INVALID_MSG",          "ERR_INVALID_TIME_INTERVAL",
        "ERR_EXCEEDED_LIMIT",       "ERR_INVALID_MSG_ID",
        "ERR_DEVICE_IN_USE",        "ERR_INVALID_IOCTL_ID",
        "ERR_BUFFER_EMPTY",         "ERR_BUFFER_FULL",
        "ERR_BUFFER_OVERFLOW",      "ERR_PIN_INVALID",
        "ERR_CHANNEL_IN_USE",       "ERR_MSG_PROTOCOL_ID",
        "ERR_INVALID_FILTER_ID",    "ERR_NO_FLOW_CONTROL",
        "ERR_NOT_UNIQUE",           "ERR_INVALID_BAUDRATE",
        "ERR_INVALID_DEVICE_ID",
    };
    if (status >= 0 && static_cast<size_t>(status) < sizeof kNames / sizeof kNames[0]) {
        return kNames[status];
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "status 0x%02X", static_cast<unsigned>(status));
    return buf;
}

} // namespace j2534client
