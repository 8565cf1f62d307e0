// A small HTTP/1.1 server for the update tests, on 127.0.0.1. It serves fixed resources with
// range support, can misbehave per request (drop the connection after N body bytes, a wrong or
// missing Content-Length, ignore the range, an error page, a redirect, a forged Content-Range,
// bytes beyond the body, a trickle of one byte at a time, stall until released), can act as a
// proxy that asks for Basic credentials, and records every request it got.
#pragma once

#include "tests/logmode/support/test_socket.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testnet {

// How one request to a resource is answered.
struct Behaviour {
    int error_status = 0; // non-zero: answer this status with error_body instead
    std::string error_body = "<html><body>error</body></html>";
    bool omit_length = false; // no Content-Length (the body then ends with the connection)
    int64_t length_delta = 0; // added to the true Content-Length
    bool ignore_range = false;
    int64_t drop_after = -1;  // close the connection after this many body bytes
    int64_t stall_after = -1; // stop after this many body bytes until ReleaseStall()
    bool stall_before_headers = false;
    std::string redirect_to;   // non-empty: answer 302 with this Location
    std::string content_range; // non-empty: answer 206 with this Content-Range, whatever the range
    std::string extra_bytes;   // sent after the body (and counted in Content-Length)
    int trickle_ms = 0;        // >0: the first trickle_count body bytes one at a time, this apart
    int64_t trickle_count = 0;
};

struct Request {
    std::string method;
    std::string target; // as sent: "/path" or, through a proxy, "http://host/path"
    std::string version;
    std::string path;      // target without scheme and host
    std::string authority; // through a proxy: the target's host, ":80" dropped; else empty
    std::string host;      // Host header
    std::vector<std::pair<std::string, std::string>> headers; // in order, values trimmed

    // The value of the first header of that name (any case), or empty.
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
};

class TestHttpServer {
public:
    TestHttpServer() = default;
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // Starts listening (port 0: any free port). Port 80 may be busy for a moment when another
    // test just used it: retried for a few seconds.
    bool Start(uint16_t port = 0);
    uint16_t port() const { return port_; }
    void Stop();

    // Serves body at path; request k to it follows script[min(k, size-1)] (empty: normal).
    void Serve(const std::string& path, std::string body, std::vector<Behaviour> script = {});
    // Acts as a proxy that wants these Basic credentials: a request without the right
    // Proxy-Authorization gets 407 with a Basic challenge.
    void RequireProxyAuth(const std::string& user, const std::string& password);
    void ReleaseStall();

    std::vector<Request> requests() const;
    std::vector<Request> requests_to(const std::string& path) const;
    // Waits up to timeout_ms until at least count requests came in.
    bool WaitForRequests(size_t count, int timeout_ms) const;

private:
    struct Resource {
        std::string body;
        std::vector<Behaviour> script;
        size_t served = 0;
    };

    void AcceptLoop();
    void Handle(Socket s);
    bool WaitStall();

    Socket listener_ = kNoSocket;
    uint16_t port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    bool released_ = false;
    std::map<std::string, Resource> resources_;
    std::string proxy_authorization_; // expected header value; empty: not a proxy
    std::vector<Request> requests_;
    std::vector<std::thread> handlers_;
    std::vector<Socket> open_;
};

std::string Base64(const std::string& bytes);

} // namespace testnet
