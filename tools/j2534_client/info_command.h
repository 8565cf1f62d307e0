// "j2534 info": open, versions, last-error text, one ISO 15765 channel connected and
// disconnected, close. Each step prints its J2534 status by name.
#pragma once

#include "tools/j2534_client/passthru_api.h"

#include <cstdio>

namespace j2534client {

// 0 when every step gave STATUS_NOERROR, else 1. A failed step prints the library's
// last-error text; after a failed open nothing else is tried.
int RunInfo(const PassThruApi& api, std::FILE* out);

} // namespace j2534client
