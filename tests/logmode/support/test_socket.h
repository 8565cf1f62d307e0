// The few socket calls the test HTTP server needs, one file per OS (test_socket_posix.cpp,
// test_socket_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace testnet {

using Socket = intptr_t;
inline constexpr Socket kNoSocket = -1;

// Listens on 127.0.0.1:port (0: any free port) with address reuse; *bound is the real port.
// A backlog of 0 with one connection waiting makes the next connect hang.
Socket Listen(uint16_t port, uint16_t* bound, int backlog = 16);
// Connects to 127.0.0.1:port and waits until it is connected; kNoSocket on failure.
Socket Connect(uint16_t port);
// Waits up to timeout_ms for a connection; kNoSocket on time-out or error.
Socket Accept(Socket listener, int timeout_ms);
// Receives up to size bytes, waiting up to timeout_ms. Returns the count, 0 when the peer
// closed, -1 on error, -2 on time-out.
long Receive(Socket s, void* data, size_t size, int timeout_ms);
// Sends all bytes; false when the peer went away.
bool SendAll(Socket s, const void* data, size_t size);
void Close(Socket s);

} // namespace testnet
