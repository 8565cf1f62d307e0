// The HTTP client of the update tool: one GET request at a time, with the settings every request
// of this program uses. One backend per platform (WinINet on Windows, libcurl on Linux) provides
// MakeHttpClient(); the download logic only sees this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace logmode {

// Proxy of C:\DEDERIZAVOD\NetCfgFroxy.ini. When enabled, requests go through "host:port";
// the credentials are given only when both user and password are non-empty. The password is
// never written to a log or shown.
struct ProxySettings {
    bool enabled = false;
    std::string host;
    std::string port;
    std::string user;
    std::string password;
};

// Calls go in this order: open, connect, open_request, [add_header], send, content_length,
// read until it returns 0 or -1, close. Every call blocks until the client has done it; there
// is no time-out (a stalled server stalls the caller). A failed call leaves the client to be
// closed. close() is also called by the destructor and may be called at any point.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Creates the client: User-Agent "asynchttp", nothing cached, no referrer, no accept list.
    // Without an enabled proxy the platform's configured proxy applies.
    virtual bool open(const ProxySettings& proxy) = 0;
    // Prepares the connection to host:port (the backend may connect lazily at send()).
    virtual bool connect(const std::string& host, uint16_t port) = 0;
    // Creates the GET request (HTTP/1.1) for path.
    virtual bool open_request(const std::string& path) = 0;
    // Adds one header line "Name:value" unless the request already has a header of that name.
    virtual bool add_header(const std::string& line) = 0;
    // Sends the request and waits until the response headers are in. The HTTP status is not
    // judged here: an error page is a response like any other.
    virtual bool send() = 0;
    // The response's Content-Length, -1 when it has none.
    virtual int64_t content_length() = 0;
    // Reads up to size bytes of the body into data, waiting until size bytes are in or the
    // body has ended. Returns the count, 0 at the end of the body, -1 when the read failed
    // (connection lost, body cut short).
    virtual long read(void* data, size_t size) = 0;
    // Closes request, connection and client.
    virtual void close() = 0;
};

// The platform's backend (http_curl.cpp on Linux, win32/http_wininet.cpp on Windows).
std::unique_ptr<HttpClient> MakeHttpClient();

} // namespace logmode
