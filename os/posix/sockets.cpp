// Sockets need no start-up on POSIX.
#include "os/debug.h"

namespace os {

bool sockets_startup() {
    return true;
}

void sockets_cleanup() {}

} // namespace os
