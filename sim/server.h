// The simulator's transport: one VCI endpoint published where the host's lookup finds it,
// serving one host connection at a time. One backend per OS: server_posix.cpp (a Unix-domain
// stream socket in <root>/devices/{class}/) and server_win32.cpp (the interface pipe and its
// PIPE01 and PIPE00 pipes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sim {

// Where a VCI named `name` is published. Linux: the socket path under `root` (empty: the
// root folder of os::root_dir()). Windows: "\\.\pipe\<name>", the value for TAVJ2534_DEVICE.
std::string endpoint_address(const std::string& name, const std::string& root);

class Server {
public:
    Server(std::string name, std::string root);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Publishes the endpoint (creates folders, replaces a stale socket file). False with a
    // reason when it cannot.
    bool publish(std::string* error);
    // Takes the endpoint away again; a connection in progress ends.
    void unpublish();

    // Blocks until a host has connected (true) or shutdown() was called (false).
    bool accept();
    // Reads what the host wrote, up to size bytes. Returns the count; 0 when the connection
    // ended (host gone, drop() or shutdown()).
    size_t read(uint8_t* data, size_t size);
    // Writes all bytes to the host. False when the connection is gone. Safe to call from
    // several threads; each call goes out whole, not interleaved with another.
    bool write(const uint8_t* data, size_t size);
    // Ends the current connection as an unplugged VCI would; the endpoint stays published
    // for the next connection. Callable from any thread. flush_first: the host gets what
    // was written before (an unplug may lose it).
    void drop(bool flush_first = false);
    // Ends the connection and makes accept() and read() return at once, for good.
    void shutdown();

    // The address the host uses (see endpoint_address).
    std::string address() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sim
