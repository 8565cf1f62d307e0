// The HTTP client on Windows: WinINet in asynchronous mode. A status callback records the
// handles the client reports as created and signals one of three auto-reset events
// (connection created, request created, request complete); each step that the client reports
// as pending waits on its event in slices of kSliceMs, looking at the cancel flag and at the
// connect time-out or the stall rule in between. Redirects are not followed here.
#include "logmode/http_client.h"

#include <windows.h>

#include <wininet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace logmode {

namespace {

constexpr DWORD kSliceMs = 100;
// WinINet's own time-outs stay behind the connect time-out and the stall rule, so that those
// decide.
constexpr DWORD kBackstopMs = 5000;
constexpr DWORD kReadPiece = 65536;

// The target of one pending InternetReadFile: WinINet may still fill it after a wait for it was
// given up and the handle closed, so an abandoned one is never freed (64 KiB per abandoned
// read, which happens only on Cancel or a stalled server).
struct PendingRead {
    DWORD available = 0;
    DWORD count = 0;
    char data[kReadPiece];
};

HttpError ErrorOf(DWORD code, bool connected) {
    switch (code) {
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
        return HttpError::HostNotFound;
    case ERROR_INTERNET_CANNOT_CONNECT:
        return HttpError::ConnectionRefused;
    case ERROR_INTERNET_TIMEOUT:
        return connected ? HttpError::Stalled : HttpError::ConnectTimeout;
    default:
        return HttpError::Failed;
    }
}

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

    bool open(const ProxySettings& proxy, const HttpLimits& limits,
              const std::atomic<bool>* cancel) override {
        if (session_ != nullptr || !events_ok()) {
            return false;
        }
        limits_ = limits;
        cancel_ = cancel;
        read_ = std::make_unique<PendingRead>();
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
        DWORD connect_ms = limits_.connect_timeout_ms + kBackstopMs;
        DWORD io_ms = limits_.stall_timeout_ms + kBackstopMs;
        InternetSetOptionA(session_, INTERNET_OPTION_CONNECT_TIMEOUT, &connect_ms,
                           sizeof connect_ms);
        InternetSetOptionA(session_, INTERNET_OPTION_RECEIVE_TIMEOUT, &io_ms, sizeof io_ms);
        InternetSetOptionA(session_, INTERNET_OPTION_SEND_TIMEOUT, &io_ms, sizeof io_ms);
        return InternetSetStatusCallback(session_, StatusCallback) !=
               INTERNET_INVALID_STATUS_CALLBACK;
    }

    bool connect(const std::string& host, uint16_t port, bool secure) override {
        if (session_ == nullptr || host.empty()) {
            return false;
        }
        secure_ = secure;
        set_stage(Stage::Connection);
        ResetEvent(connected_);
        // The scheme's own port is given as "the service's default": Wine then leaves ":80"
        // out of the URL it sends to a proxy, as Windows does.
        const INTERNET_PORT service_port =
            port == (secure ? 443 : 80) ? INTERNET_INVALID_PORT_NUMBER : port;
        HINTERNET h = InternetConnectA(session_, host.c_str(), service_port, nullptr, nullptr,
                                       INTERNET_SERVICE_HTTP, 0, context_);
        if (h == nullptr && GetLastError() == ERROR_IO_PENDING && wait_for(connected_, true)) {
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
        const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                            INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_NO_AUTO_REDIRECT |
                            (secure_ ? INTERNET_FLAG_SECURE : 0);
        set_stage(Stage::Request);
        ResetEvent(request_created_);
        HINTERNET h = HttpOpenRequestA(connection_, "GET", path.c_str(), "HTTP/1.1", nullptr,
                                       nullptr, flags, context_);
        if (h == nullptr && GetLastError() == ERROR_IO_PENDING &&
            wait_for(request_created_, true)) {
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
        {
            std::lock_guard<std::mutex> lock(mutex_);
            server_connected_ = false;
            last_activity_ = GetTickCount();
        }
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

    int status() override { return request_ != nullptr ? static_cast<int>(status_code()) : 0; }

    std::string header(const std::string& name) override {
        if (request_ == nullptr || name.empty() || name.size() > 200) {
            return {};
        }
        // HTTP_QUERY_CUSTOM takes the name in the buffer and gives the value back in it.
        std::string buffer(4096, '\0');
        buffer.replace(0, name.size(), name);
        DWORD size = static_cast<DWORD>(buffer.size() - 1);
        DWORD index = 0;
        if (!HttpQueryInfoA(request_, HTTP_QUERY_CUSTOM, buffer.data(), &size, &index)) {
            return {};
        }
        buffer.resize(std::min<size_t>(size, buffer.size()));
        return buffer;
    }

    HttpError error() const override { return error_; }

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
        // One piece per call: what has come is the caller's at once, so a stall or a cancel
        // during the next wait costs none of it.
        DWORD n = 0;
        if (!read_piece(static_cast<DWORD>(std::min<size_t>(size, kReadPiece)), &n)) {
            return -1;
        }
        std::memcpy(data, read_->data, n);
        if (n == 0) {
            // WinINet ends a body whose connection closed early as if it were complete.
            const int64_t expected = content_length();
            if (expected >= 0 && body_read_ < expected) {
                cut_short_ = true;
                error_ = HttpError::Failed;
                return -1;
            }
        }
        body_read_ += n;
        return static_cast<long>(n);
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
        if (read_pending_) {
            (void)read_.release(); // WinINet may still write into it: see PendingRead
            read_pending_ = false;
        }
        SecureZeroMemory(proxy_password_.data(), proxy_password_.size());
        proxy_password_.clear();
        proxy_user_.clear();
    }

    // Runs on a WinINet thread (or inside a call), with g_clients_mutex held.
    void on_status(DWORD status, LPVOID info, DWORD info_size) {
        if (status == INTERNET_STATUS_CONNECTED_TO_SERVER ||
            status == INTERNET_STATUS_RESPONSE_RECEIVED) {
            // Bytes or a connection: the stall rule counts from here.
            std::lock_guard<std::mutex> lock(mutex_);
            server_connected_ = true;
            last_activity_ = GetTickCount();
            return;
        }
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
    // Waits for event in slices. False when the cancel flag is set, when the connection is not
    // up within the connect time-out (connecting) or when no byte came for the stall time;
    // error_ says which.
    bool wait_for(HANDLE event, bool connecting) {
        const DWORD start = GetTickCount();
        for (;;) {
            const DWORD r = WaitForSingleObject(event, kSliceMs);
            if (r == WAIT_OBJECT_0) {
                return true;
            }
            if (r != WAIT_TIMEOUT) {
                error_ = HttpError::Failed;
                return false;
            }
            if (cancel_ != nullptr && cancel_->load()) {
                error_ = HttpError::Cancelled;
                return false;
            }
            const DWORD now = GetTickCount();
            bool connected = false;
            DWORD quiet = now - start;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                connected = server_connected_;
                quiet = std::min(quiet, now - last_activity_);
            }
            if (connecting && !connected) {
                if (now - start > limits_.connect_timeout_ms) {
                    error_ = HttpError::ConnectTimeout;
                    return false;
                }
            } else if (quiet > limits_.stall_timeout_ms) {
                error_ = HttpError::Stalled;
                return false;
            }
        }
    }

    // Waits for REQUEST_COMPLETE and tells whether the operation succeeded.
    bool wait_done(bool connecting) {
        if (!wait_for(request_done_, connecting)) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (!async_ok_) {
            error_ = ErrorOf(async_error_, server_connected_);
        }
        return async_ok_;
    }

    bool send_once() {
        ResetEvent(request_done_);
        if (HttpSendRequestA(request_, nullptr, 0, nullptr, 0)) {
            return true;
        }
        const DWORD code = GetLastError();
        if (code != ERROR_IO_PENDING) {
            error_ = ErrorOf(code, false);
            return false;
        }
        return wait_done(true);
    }

    // Starts an operation that may pend and waits for it; the wait for a byte starts now,
    // whatever the caller did since the last one.
    template <typename Op> bool run_pending(Op op) {
        ResetEvent(request_done_);
        if (op()) {
            return true;
        }
        const DWORD code = GetLastError();
        if (code != ERROR_IO_PENDING) {
            error_ = ErrorOf(code, true);
            return false;
        }
        read_pending_ = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            last_activity_ = GetTickCount();
        }
        if (!wait_done(false)) {
            return false;
        }
        read_pending_ = false;
        return true;
    }

    // Waits until some of the body is in (a pending InternetReadFile would wait for its whole
    // buffer, which a trickling server never fills), then reads what is there into read_.
    bool read_piece(DWORD size, DWORD* n) {
        // A pending query completes once bytes are in; asking again then answers at once.
        for (;;) {
            read_->available = 0;
            bool answered = true;
            if (!run_pending([&] {
                    answered =
                        InternetQueryDataAvailable(request_, &read_->available, 0, 0) != FALSE;
                    return answered;
                })) {
                return false;
            }
            if (answered) {
                break;
            }
        }
        if (read_->available == 0) {
            *n = 0;
            return true;
        }
        const DWORD want = std::min(size, read_->available);
        read_->count = 0;
        if (!run_pending([&] {
                return InternetReadFile(request_, read_->data, want, &read_->count) != FALSE;
            })) {
            return false;
        }
        *n = read_->count > want ? want : read_->count;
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
        for (;;) {
            DWORD n = 0;
            if (!read_piece(kReadPiece, &n)) {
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
    HttpLimits limits_;
    const std::atomic<bool>* cancel_ = nullptr;
    bool secure_ = false;
    HttpError error_ = HttpError::None;
    std::unique_ptr<PendingRead> read_;
    bool read_pending_ = false; // an InternetReadFile is still WinINet's
    int64_t body_read_ = 0;     // body bytes handed out since send()
    bool cut_short_ = false;    // the body ended before its Content-Length
    std::string proxy_user_;
    std::string proxy_password_;

    std::mutex mutex_; // what the callback writes
    Stage stage_ = Stage::None;
    HINTERNET created_ = nullptr;
    bool server_connected_ = false;
    DWORD last_activity_ = 0; // tick of the last connection or bytes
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
