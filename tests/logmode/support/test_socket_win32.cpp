#include "tests/logmode/support/test_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

namespace testnet {
namespace {

void Startup() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

bool WaitReadable(SOCKET s, int timeout_ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &tv) > 0;
}

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

Socket Listen(uint16_t port, uint16_t* bound, int backlog) {
    Startup();
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return kNoSocket;
    }
    sockaddr_in address = Loopback(port);
    int length = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(s, backlog) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closesocket(s);
        return kNoSocket;
    }
    *bound = ntohs(address.sin_port);
    return static_cast<Socket>(s);
}

Socket Connect(uint16_t port) {
    Startup();
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return kNoSocket;
    }
    const sockaddr_in address = Loopback(port);
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        closesocket(s);
        return kNoSocket;
    }
    return static_cast<Socket>(s);
}

Socket Accept(Socket listener, int timeout_ms) {
    const auto l = static_cast<SOCKET>(listener);
    if (!WaitReadable(l, timeout_ms)) {
        return kNoSocket;
    }
    const SOCKET s = accept(l, nullptr, nullptr);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}

long Receive(Socket s, void* data, size_t size, int timeout_ms) {
    const auto sock = static_cast<SOCKET>(s);
    if (!WaitReadable(sock, timeout_ms)) {
        return -2;
    }
    const int got = recv(sock, static_cast<char*>(data), static_cast<int>(size), 0);
    return got < 0 ? -1 : got;
}

bool SendAll(Socket s, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const int piece = size > 65536 ? 65536 : static_cast<int>(size);
        const int sent = send(static_cast<SOCKET>(s), bytes, piece, 0);
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

void Close(Socket s) {
    if (s != kNoSocket) {
        closesocket(static_cast<SOCKET>(s));
    }
}

} // namespace testnet
