// Windows Sockets start-up, asking for version 1.1.
#include "os/debug.h"

#include <winsock2.h>

namespace os {

bool sockets_startup() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
        return false;
    }
    // A sockets layer that cannot offer 1.1 answers with another version: not good enough.
    if (data.wVersion != MAKEWORD(1, 1)) {
        WSACleanup();
        return false;
    }
    return true;
}

void sockets_cleanup() {
    WSACleanup();
}

} // namespace os
