// The HTTP client on Windows: WinINet in asynchronous mode. A status callback records the
// handles the client reports as created and signals one of three auto-reset events
// (connection created, request created, request complete); each step that the client reports
// as pending waits on its event. There is no time-out: a stalled server stalls the caller.
#include "logmode/http_client.h"

#include <windows.h>

#include <wininet.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace logmode {

namespace {

class WinInetClient;

// Callbacks name their client by a context number, never by pointer: WinINet may still report
// on a handle while or after it is closed, and by then the client may be gone. close() removes
// the number under the same lock, so no callback runs on a client after close() returned.
std::mutex g_clients_mutex;
std::map<DWORD_PTR, WinInetClient*> g_clients;
DWORD_PTR g_next_context = 1; // 0 would turn the callbacks off

void CALLBACK StatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                             DWORD info_size);

class WinInetClient final : public HttpClient {
public:
    WinInetClient() {
        connected_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        request_created_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        request_done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        std::lock_guard<std::mutex> lock(g_clients_mutex);
        context_ = g_next_context++;
        g_clients[context_] = this;
    }

    ~WinInetClient() override {
        close();
        std::lock_guard<std::mutex> lock(g_clients_mutex);
        g_clients.erase(context_);
        CloseEvent(connected_);
        CloseEvent(request_created_);
        CloseEvent(request_done_);
    }

    bool open(const ProxySettings& proxy) override {
        if (session_ != nullptr || !events_ok()) {
            return false;
        }
        if (proxy.enabled) {
            const std::string address = proxy.host + ":" + proxy.port; // "%s:%s"
            session_ = InternetOpenA("asynchttp", INTERNET_OPEN_TYPE_PROXY, address.c_str(),
                                     nullptr, INTERNET_FLAG_ASYNC);
            if (!proxy.user.empty() && !proxy.password.empty()) {
                proxy_user_ = proxy.user;
                proxy_password_ = proxy.password;
            }
        } else {
            session_ = InternetOpenA("asynchttp", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr,
                                     INTERNET_FLAG_ASYNC);
        }
        if (session_ == nullptr) {
            return false;
        }
        return InternetSetStatusCallback(session_, StatusCallback) !=
               INTERNET_INVALID_STATUS_CALLBACK;
    }

    bool connect(const std::string& host, uint16_t port) override {
        if (session_ == nullptr || host.empty()) {
            return false;
        }
        set_stage(Stage::Connection);
        ResetEvent(connected_);
        // Port 80 is given as "the service's default": Wine then leaves ":80" out of the URL
        // it sends to a proxy, as Windows does.
        const INTERNET_PORT service_port = port == 80 ? INTERNET_INVALID_PORT_NUMBER : port;
        HINTERNET h = InternetConnectA(session_, host.c_str(), service_port, nullptr, nullptr,
                                       INTERNET_SERVICE_HTTP, 0, context_);
        if (h == nullptr && GetLastError() == ERROR_IO_PENDING) {
            WaitForSingleObject(connected_, INFINITE);
            h = take_created();
        }
        set_stage(Stage::None);
        connection_ = h;
        return connection_ != nullptr;
    }

    bool open_request(const std::string& path) override {
        if (connection_ == nullptr || path.empty()) {
            return false;
        }
        const DWORD flags =
            INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;
        set_stage(Stage::Request);
        ResetEvent(request_created_);
        HINTERNET h = HttpOpenRequestA(connection_, "GET", path.c_str(), "HTTP/1.1", nullptr,
                                       nullptr, flags, context_);
        if (h == nullptr && GetLastError() == ERROR_IO_PENDING) {
            WaitForSingleObject(request_created_, INFINITE);
            h = take_created();
        }
        set_stage(Stage::None);
        request_ = h;
        if (request_ == nullptr) {
            return false;
        }
        // The no-cache flags bring "Pragma: no-cache"; Wine does not add this one itself.
        static const char kNoCache[] = "Cache-Control: no-cache";
        if (!HttpAddRequestHeadersA(request_, kNoCache, sizeof kNoCache - 1,
                                    HTTP_ADDREQ_FLAG_ADD_IF_NEW) &&
            GetLastError() != ERROR_HTTP_HEADER_ALREADY_EXISTS) {
            return false;
        }
        if (!proxy_user_.empty()) {
            // WinINet sends these only after the proxy has asked (407); send() resends then.
            if (!InternetSetOptionA(request_, INTERNET_OPTION_PROXY_USERNAME, proxy_user_.data(),
                                    static_cast<DWORD>(proxy_user_.size())) ||
                !InternetSetOptionA(request_, INTERNET_OPTION_PROXY_PASSWORD,
                                    proxy_password_.data(),
                                    static_cast<DWORD>(proxy_password_.size()))) {
                return false;
            }
        }
        return true;
    }

    bool add_header(const std::string& line) override {
        if (request_ == nullptr) {
            return false;
        }
        if (HttpAddRequestHeadersA(request_, line.c_str(), static_cast<DWORD>(line.size()),
                                   HTTP_ADDREQ_FLAG_ADD_IF_NEW)) {
            return true;
        }
        return GetLastError() == ERROR_HTTP_HEADER_ALREADY_EXISTS;
    }

    bool send() override {
        body_read_ = 0;
        cut_short_ = false;
        if (request_ == nullptr || !send_once()) {
            return false;
        }
        if (!proxy_user_.empty() && status_code() == HTTP_STATUS_PROXY_AUTH_REQ) {
            // The first answer of an authenticating proxy; the body must be read off before
            // the same request goes out again, now with the credentials.
            if (!drain()) {
                return false;
            }
            return send_once();
        }
        return true;
    }

    int64_t content_length() override {
        if (request_ == nullptr) {
            return -1;
        }
        char text[32] = {};
        DWORD size = sizeof text - 1;
        DWORD index = 0;
        if (!HttpQueryInfoA(request_, HTTP_QUERY_CONTENT_LENGTH, text, &size, &index)) {
            return -1;
        }
        int64_t value = 0;
        bool digits = false;
        for (DWORD i = 0; i < size && text[i] >= '0' && text[i] <= '9'; ++i) {
            if (value > (INT64_MAX - 9) / 10) {
                return -1;
            }
            value = value * 10 + (text[i] - '0');
            digits = true;
        }
        return digits ? value : -1;
    }

    long read(void* data, size_t size) override {
        if (request_ == nullptr || cut_short_) {
            return -1;
        }
        auto* out = static_cast<char*>(data);
        size_t got = 0;
        // One piece per call stays below LONG_MAX, so the count always fits the result.
        constexpr size_t kMaxPiece = 1u << 30;
        if (size > kMaxPiece) {
            size = kMaxPiece;
        }
        while (got < size) {
            DWORD n = 0;
            if (!read_piece(out + got, static_cast<DWORD>(size - got), &n)) {
                return -1;
            }
            if (n == 0) {
                // WinINet ends a body whose connection closed early as if it were complete.
                const int64_t expected = content_length();
                if (expected >= 0 && body_read_ < expected) {
                    cut_short_ = true;
                    // Hand out what came; the next read reports the failure.
                    return got > 0 ? static_cast<long>(got) : -1;
                }
                break;
            }
            got += n;
            body_read_ += n;
        }
        return static_cast<long>(got);
    }

    void close() override {
        {
            // From here on no callback reaches this client.
            std::lock_guard<std::mutex> lock(g_clients_mutex);
            g_clients.erase(context_);
        }
        for (HINTERNET* h : {&request_, &connection_, &session_}) {
            if (*h != nullptr) {
                InternetCloseHandle(*h);
                *h = nullptr;
            }
        }
        SecureZeroMemory(proxy_password_.data(), proxy_password_.size());
        proxy_password_.clear();
        proxy_user_.clear();
    }

    // Runs on a WinINet thread (or inside a call), with g_clients_mutex held.
    void on_status(DWORD status, LPVOID info, DWORD info_size) {
        if (info == nullptr || info_size < sizeof(INTERNET_ASYNC_RESULT)) {
            return;
        }
        const auto* result = static_cast<const INTERNET_ASYNC_RESULT*>(info);
        if (status == INTERNET_STATUS_HANDLE_CREATED) {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto created = reinterpret_cast<HINTERNET>(result->dwResult);
            if (stage_ == Stage::Connection) {
                created_ = created;
                SetEvent(connected_);
            } else if (stage_ == Stage::Request) {
                created_ = created;
                SetEvent(request_created_);
            }
        } else if (status == INTERNET_STATUS_REQUEST_COMPLETE) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                async_ok_ = result->dwResult != 0;
                async_error_ = result->dwError;
            }
            SetEvent(request_done_);
        }
    }

private:
    enum class Stage { None, Connection, Request };

    static void CloseEvent(HANDLE event) {
        if (event != nullptr) {
            CloseHandle(event);
        }
    }
    bool events_ok() const {
        return connected_ != nullptr && request_created_ != nullptr && request_done_ != nullptr;
    }
    void set_stage(Stage stage) {
        std::lock_guard<std::mutex> lock(mutex_);
        stage_ = stage;
        created_ = nullptr;
    }
    HINTERNET take_created() {
        std::lock_guard<std::mutex> lock(mutex_);
        return created_;
    }
    // Waits for REQUEST_COMPLETE and tells whether the operation succeeded.
    bool wait_done() {
        if (WaitForSingleObject(request_done_, INFINITE) != WAIT_OBJECT_0) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return async_ok_;
    }

    bool send_once() {
        ResetEvent(request_done_);
        if (HttpSendRequestA(request_, nullptr, 0, nullptr, 0)) {
            return true;
        }
        return GetLastError() == ERROR_IO_PENDING && wait_done();
    }

    // One InternetReadFile; the buffer and the count are ours until it completes.
    bool read_piece(char* out, DWORD size, DWORD* n) {
        ResetEvent(request_done_);
        read_count_ = 0;
        if (!InternetReadFile(request_, out, size, &read_count_)) {
            if (GetLastError() != ERROR_IO_PENDING || !wait_done()) {
                return false;
            }
        }
        *n = read_count_ > size ? size : read_count_;
        return true;
    }

    DWORD status_code() {
        DWORD code = 0;
        DWORD size = sizeof code;
        DWORD index = 0;
        if (!HttpQueryInfoA(request_, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size,
                            &index)) {
            return 0;
        }
        return code;
    }

    bool drain() {
        char buffer[4096];
        for (;;) {
            DWORD n = 0;
            if (!read_piece(buffer, sizeof buffer, &n)) {
                return false;
            }
            if (n == 0) {
                return true;
            }
        }
    }

    DWORD_PTR context_ = 0;
    HINTERNET session_ = nullptr;
    HINTERNET connection_ = nullptr;
    HINTERNET request_ = nullptr;
    HANDLE connected_ = nullptr;
    HANDLE request_created_ = nullptr;
    HANDLE request_done_ = nullptr;
    DWORD read_count_ = 0;
    int64_t body_read_ = 0;  // body bytes handed out since send()
    bool cut_short_ = false; // the body ended before its Content-Length
    std::string proxy_user_;
    std::string proxy_password_;

    std::mutex mutex_; // what the callback writes
    Stage stage_ = Stage::None;
    HINTERNET created_ = nullptr;
    bool async_ok_ = false;
    DWORD async_error_ = 0;
};

void CALLBACK StatusCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                             DWORD info_size) {
    std::lock_guard<std::mutex> lock(g_clients_mutex);
    const auto it = g_clients.find(context);
    if (it != g_clients.end()) {
        it->second->on_status(status, info, info_size);
    }
}

} // namespace

std::unique_ptr<HttpClient> MakeHttpClient() {
    return std::make_unique<WinInetClient>();
}

} // namespace logmode
