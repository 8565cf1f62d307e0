// libcurl backend of HttpClient (Linux). One easy handle driven by a multi handle, so that the
// body can be pulled piece by piece like WinINet's InternetReadFile. Each wait for the socket
// lasts at most kSliceMs, so the cancel flag and the stall rule are looked at that often.
#include "logmode/http_client.h"
#include "logmode/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace logmode {
namespace {

constexpr int kSliceMs = 100;

using Clock = std::chrono::steady_clock;

// Escapes what a URL cannot carry literally, as WinINet does for the object name.
std::string EscapePath(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || std::strchr("\"#<>\\^`{|}", c) != nullptr) {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// Loopback is never sent through the platform's proxy (the Windows default); our own proxy,
// when set, takes everything.
std::string LoopbackBypass() {
    std::string list = "127.0.0.1,localhost,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return std::string(value) + "," + list;
        }
    }
    return list;
}

class CurlClient : public HttpClient {
public:
    ~CurlClient() override { close(); }

    bool open(const ProxySettings& proxy, const HttpLimits& limits,
              const std::atomic<bool>* cancel) override {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        close();
        proxy_ = proxy;
        limits_ = limits;
        cancel_ = cancel;
        easy_ = curl_easy_init();
        multi_ = curl_multi_init();
        return easy_ != nullptr && multi_ != nullptr;
    }

    bool connect(const std::string& host, uint16_t port, bool secure) override {
        if (easy_ == nullptr || !IsPlainHost(host)) {
            return false;
        }
        host_ = host;
        port_ = port;
        secure_ = secure;
        return true;
    }

    bool open_request(const std::string& path) override {
        if (host_.empty()) {
            return false;
        }
        url_ = (secure_ ? "https://" : "http://") + host_;
        if (port_ != (secure_ ? 443 : 80)) {
            url_ += ":" + std::to_string(port_);
        }
        if (path.empty() || path[0] != '/') {
            url_ += '/';
        }
        url_ += EscapePath(path);
        return true;
    }

    bool add_header(const std::string& line) override {
        const std::string name = line.substr(0, line.find(':'));
        for (const std::string& existing : extra_) {
            if (SameText(existing.substr(0, existing.find(':')), name)) {
                return false;
            }
        }
        extra_.push_back(line);
        return true;
    }

    bool send() override {
        if (url_.empty() || !configure()) {
            return false;
        }
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
            return false;
        }
        added_ = true;
        sent_ = Clock::now();
        last_byte_ = sent_;
        // The headers are in once body bytes arrive or the transfer has ended.
        while (buffer_.size() == read_pos_ && !done_) {
            if (!step()) {
                return false;
            }
        }
        if (done_ && result_ != CURLE_OK && buffer_.size() == read_pos_ && !got_headers_) {
            error_ = ErrorOf(result_);
            return false;
        }
        return true;
    }

    int status() override {
        long code = 0;
        if (easy_ == nullptr ||
            curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) {
            return 0;
        }
        return static_cast<int>(code);
    }

    std::string header(const std::string& name) override {
        for (const auto& [key, value] : headers_in_) {
            if (SameText(key, name)) {
                return value;
            }
        }
        return {};
    }

    HttpError error() const override { return error_; }

    int64_t content_length() override {
        curl_off_t length = -1;
        if (easy_ == nullptr ||
            curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
            return -1;
        }
        return length < 0 ? -1 : static_cast<int64_t>(length);
    }

    long read(void* data, size_t size) override {
        if (!added_) {
            return -1;
        }
        // Time spent by the caller between reads (a slow disk) is no silence of the server.
        last_byte_ = std::max(last_byte_, Clock::now());
        // A stall or a cancel ends the transfer; what came before it is still handed out.
        while (buffer_.size() == read_pos_ && !done_ && step()) {
        }
        const size_t available = buffer_.size() - read_pos_;
        if (available == 0) {
            if (result_ == CURLE_OK) {
                return 0;
            }
            if (error_ == HttpError::None) {
                error_ = ErrorOf(result_);
            }
            return -1;
        }
        const size_t count = std::min(available, std::min(size, static_cast<size_t>(0x40000000)));
        std::memcpy(data, buffer_.data() + read_pos_, count);
        read_pos_ += count;
        if (read_pos_ == buffer_.size()) {
            buffer_.clear();
            read_pos_ = 0;
        }
        return static_cast<long>(count);
    }

    void close() override {
        if (multi_ != nullptr && easy_ != nullptr && added_) {
            curl_multi_remove_handle(multi_, easy_);
        }
        if (easy_ != nullptr) {
            curl_easy_cleanup(easy_);
        }
        if (multi_ != nullptr) {
            curl_multi_cleanup(multi_);
        }
        curl_slist_free_all(headers_);
        easy_ = nullptr;
        multi_ = nullptr;
        headers_ = nullptr;
        added_ = false;
        done_ = false;
        got_headers_ = false;
        connected_ = false;
        error_ = HttpError::None;
        headers_in_.clear();
        result_ = CURLE_OK;
        buffer_.clear();
        read_pos_ = 0;
        extra_.clear();
        host_.clear();
        url_.clear();
        // The password does not outlive the request.
        std::fill(proxy_.password.begin(), proxy_.password.end(), '\0');
        proxy_ = ProxySettings();
    }

private:
    static size_t OnBody(char* data, size_t size, size_t count, void* self) {
        auto* client = static_cast<CurlClient*>(self);
        client->buffer_.append(data, size * count);
        client->last_byte_ = Clock::now();
        return size * count;
    }

    // Keeps the headers of the last answer (a proxy's 407 comes before the real one).
    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        auto* client = static_cast<CurlClient*>(self);
        client->got_headers_ = true;
        client->last_byte_ = Clock::now();
        std::string line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        if (line.rfind("HTTP/", 0) == 0) {
            client->headers_in_.clear();
        } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            const size_t first = value.find_first_not_of(" \t");
            value = first == std::string::npos ? std::string() : value.substr(first);
            client->headers_in_.emplace_back(line.substr(0, colon), value);
        }
        return size * count;
    }

    static HttpError ErrorOf(CURLcode code) {
        switch (code) {
        case CURLE_OK:
            return HttpError::None;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpError::HostNotFound;
        case CURLE_COULDNT_CONNECT:
            return HttpError::ConnectionRefused;
        case CURLE_OPERATION_TIMEDOUT:
            // The only time-out given to curl is the connect time-out.
            return HttpError::ConnectTimeout;
        default:
            return HttpError::Failed;
        }
    }

    // Ends the transfer for a reason of ours.
    bool stop(HttpError error) {
        done_ = true;
        result_ = CURLE_ABORTED_BY_CALLBACK;
        error_ = error;
        return false;
    }

    bool add(const char* line) {
        curl_slist* next = curl_slist_append(headers_, line);
        if (next == nullptr) {
            return false;
        }
        headers_ = next;
        return true;
    }

    bool configure() {
        // What WinINet's reload, no-cache-write and pragma-no-cache flags put on the wire; an
        // empty Accept removes curl's own, since the request has no accept list.
        if (!add("Cache-Control: no-cache") || !add("Pragma: no-cache") || !add("Accept:")) {
            return false;
        }
        for (const std::string& line : extra_) {
            if (!add(line.c_str())) {
                return false;
            }
        }
        bool ok = curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str()) == CURLE_OK;
        ok = ok && curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK;
        ok = ok && curl_easy_setopt(easy_, CURLOPT_USERAGENT, "asynchttp") == CURLE_OK;
        ok = ok && curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_) == CURLE_OK;
        ok = ok && curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
        // Redirects are the portable code's decision.
        ok = ok && curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
        ok = ok && curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                                    static_cast<long>(limits_.connect_timeout_ms)) == CURLE_OK;
        ok = ok && curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlClient::OnBody) == CURLE_OK;
        ok = ok && curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this) == CURLE_OK;
        ok = ok &&
             curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlClient::OnHeader) == CURLE_OK;
        ok = ok && curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this) == CURLE_OK;
        if (proxy_.enabled) {
            proxy_address_ = proxy_.host + ":" + proxy_.port;
            ok = ok && curl_easy_setopt(easy_, CURLOPT_PROXY, proxy_address_.c_str()) == CURLE_OK;
            ok = ok && curl_easy_setopt(easy_, CURLOPT_PROXYTYPE, CURLPROXY_HTTP) == CURLE_OK;
            ok = ok && curl_easy_setopt(easy_, CURLOPT_NOPROXY, "") == CURLE_OK;
            if (!proxy_.user.empty() && !proxy_.password.empty()) {
                ok = ok && curl_easy_setopt(easy_, CURLOPT_PROXYUSERNAME, proxy_.user.c_str()) ==
                               CURLE_OK;
                ok = ok && curl_easy_setopt(easy_, CURLOPT_PROXYPASSWORD,
                                            proxy_.password.c_str()) == CURLE_OK;
                ok = ok && curl_easy_setopt(easy_, CURLOPT_PROXYAUTH, CURLAUTH_ANY) == CURLE_OK;
            }
        } else {
            bypass_ = LoopbackBypass();
            ok = ok && curl_easy_setopt(easy_, CURLOPT_NOPROXY, bypass_.c_str()) == CURLE_OK;
        }
        return ok;
    }

    // One round of the transfer: run what is ready, then wait for the socket at most kSliceMs.
    bool step() {
        if (cancel_ != nullptr && cancel_->load()) {
            return stop(HttpError::Cancelled);
        }
        const Clock::time_point now = Clock::now();
        if (!connected_) {
            // The stall rule starts once connected; until then the connect time-out applies.
            curl_off_t connect_time = 0;
            if (curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connect_time) == CURLE_OK &&
                connect_time > 0) {
                connected_ = true;
                last_byte_ = std::max(last_byte_, sent_ + std::chrono::microseconds(connect_time));
            } else if (now - sent_ > std::chrono::milliseconds(limits_.connect_timeout_ms)) {
                connected_ = true; // curl would have given up by now if it were not
            }
        } else if (now - last_byte_ > std::chrono::milliseconds(limits_.stall_timeout_ms)) {
            return stop(HttpError::Stalled);
        }
        int running = 0;
        if (curl_multi_perform(multi_, &running) != CURLM_OK) {
            return stop(HttpError::Failed);
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                done_ = true;
                result_ = message->data.result;
            }
        }
        if (running == 0) {
            done_ = true;
            return true;
        }
        if (!done_) {
            curl_multi_poll(multi_, nullptr, 0, kSliceMs, nullptr);
        }
        return true;
    }

    ProxySettings proxy_;
    HttpLimits limits_;
    const std::atomic<bool>* cancel_ = nullptr;
    std::string host_;
    uint16_t port_ = 80;
    bool secure_ = false;
    std::string url_;
    std::string proxy_address_;
    std::string bypass_;
    std::vector<std::string> extra_;
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
    curl_slist* headers_ = nullptr;
    bool added_ = false;
    bool done_ = false;
    bool got_headers_ = false;
    bool connected_ = false;
    Clock::time_point sent_;
    Clock::time_point last_byte_;
    HttpError error_ = HttpError::None;
    std::vector<std::pair<std::string, std::string>> headers_in_;
    CURLcode result_ = CURLE_OK;
    std::string buffer_;
    size_t read_pos_ = 0;
};

} // namespace

std::unique_ptr<HttpClient> MakeHttpClient() {
    return std::make_unique<CurlClient>();
}

} // namespace logmode
