// The HTTP client of the update tool: one GET request at a time, with the settings every request
// of this program uses. One backend per platform (WinINet on Windows, libcurl on Linux) provides
// MakeHttpClient(); the download logic only sees this interface. The backends follow no
// redirect themselves: the portable code decides where a request goes.
#pragma once

#include <atomic>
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

// The waits of a request. Connecting (with the name look-up) may take connect_timeout_ms; after
// that, a request that receives no byte for stall_timeout_ms fails. Tests shorten both.
struct HttpLimits {
    uint32_t connect_timeout_ms = 15000;
    uint32_t stall_timeout_ms = 30000;
};

// Why the last failed call of a client failed.
enum class HttpError {
    None,
    HostNotFound,
    ConnectionRefused,
    ConnectTimeout,
    Stalled,   // no byte for stall_timeout_ms
    Cancelled, // the cancel flag was seen
    Failed,    // anything else (connection lost, a bad answer, a client that could not be made)
};

// Calls go in this order: open, connect, open_request, [add_header], send, status / header /
// content_length, read until it returns 0 or -1, close. Every call returns within the limits
// given to open, and within about 100 ms once *cancel is set (the call then fails with
// HttpError::Cancelled). A failed call leaves the client to be closed. close() is also called
// by the destructor and may be called at any point.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Creates the client: User-Agent "asynchttp", nothing cached, no referrer, no accept list.
    // Without an enabled proxy the platform's configured proxy applies. cancel may be null.
    virtual bool open(const ProxySettings& proxy, const HttpLimits& limits,
                      const std::atomic<bool>* cancel) = 0;
    // Prepares the connection to host:port, https when secure (the certificate is verified as
    // the platform does by default). The backend may connect lazily at send().
    virtual bool connect(const std::string& host, uint16_t port, bool secure) = 0;
    // Creates the GET request (HTTP/1.1) for path.
    virtual bool open_request(const std::string& path) = 0;
    // Adds one header line "Name:value" unless the request already has a header of that name.
    virtual bool add_header(const std::string& line) = 0;
    // Sends the request and waits until the response headers are in.
    virtual bool send() = 0;
    // The answer's status code (after send), 0 when unknown.
    virtual int status() = 0;
    // The value of the answer's first header of that name (any case), empty when it has none.
    virtual std::string header(const std::string& name) = 0;
    // The response's Content-Length, -1 when it has none.
    virtual int64_t content_length() = 0;
    // Reads up to size bytes of the body into data, waiting only until some are in or the body
    // has ended: what has come is handed out at once. Returns the count, 0 at the end of the
    // body, -1 when the read failed (connection lost, body cut short, stalled, cancelled).
    // Bytes that came before a failure are handed out first; the failure comes next call.
    virtual long read(void* data, size_t size) = 0;
    // Why the last call that failed did.
    virtual HttpError error() const = 0;
    // Closes request, connection and client.
    virtual void close() = 0;
};

// The platform's backend (http_curl.cpp on Linux, win32/http_wininet.cpp on Windows).
std::unique_ptr<HttpClient> MakeHttpClient();

// One line for the user about a failed request.
const char* HttpErrorText(HttpError error);

} // namespace logmode
