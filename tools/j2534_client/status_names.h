// J2534 status codes by name, for printing.
#pragma once

#include "j2534/j2534_api.h"

#include <string>

namespace j2534client {

// "STATUS_NOERROR", "ERR_TIMEOUT", ...; an unknown code as "status 0x2A".
std::string StatusName(J2534_STATUS status);

} // namespace j2534client
