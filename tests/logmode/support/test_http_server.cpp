#include "tests/logmode/support/test_http_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

namespace testnet {
namespace {

std::string Lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

std::string Trim(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool ParseRequest(const std::string& head, Request* request) {
    size_t end = head.find("\r\n");
    const std::string line = head.substr(0, end);
    const size_t a = line.find(' ');
    const size_t b = line.rfind(' ');
    if (a == std::string::npos || b == a) {
        return false;
    }
    request->method = line.substr(0, a);
    request->target = line.substr(a + 1, b - a - 1);
    request->version = line.substr(b + 1);
    request->path = request->target;
    if (request->path.rfind("http://", 0) == 0) {
        const size_t slash = request->path.find('/', 7);
        request->authority =
            request->path.substr(7, slash == std::string::npos ? slash : slash - 7);
        if (request->authority.size() > 3 &&
            request->authority.compare(request->authority.size() - 3, 3, ":80") == 0) {
            request->authority.resize(request->authority.size() - 3);
        }
        request->path = slash == std::string::npos ? "/" : request->path.substr(slash);
    }
    while (end != std::string::npos) {
        const size_t start = end + 2;
        end = head.find("\r\n", start);
        const std::string header = head.substr(start, end == std::string::npos ? end : end - start);
        const size_t colon = header.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        request->headers.emplace_back(Trim(header.substr(0, colon)),
                                      Trim(header.substr(colon + 1)));
    }
    request->host = request->header("Host");
    return true;
}

// "bytes=N-": N, else -1.
int64_t RangeStart(const std::string& value) {
    const std::string v = Lower(value);
    if (v.rfind("bytes=", 0) != 0 || v.empty() || v.back() != '-') {
        return -1;
    }
    const std::string digits = v.substr(6, v.size() - 7);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit)) {
        return -1;
    }
    return std::strtoll(digits.c_str(), nullptr, 10);
}

} // namespace

std::string Request::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (Lower(key) == Lower(name)) {
            return value;
        }
    }
    return {};
}

bool Request::has_header(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return Lower(h.first) == Lower(name); });
}

std::string Base64(const std::string& bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]) << 16 |
                                                 static_cast<uint8_t>(bytes[i + 1]) << 8 |
                                                 static_cast<uint8_t>(bytes[i + 2]));
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]) << 16);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]) << 16 |
                                                 static_cast<uint8_t>(bytes[i + 1]) << 8);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

TestHttpServer::~TestHttpServer() {
    Stop();
}

bool TestHttpServer::Start(uint16_t port) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        listener_ = Listen(port, &port_);
        if (listener_ != kNoSocket || port == 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (listener_ == kNoSocket) {
        return false;
    }
    acceptor_ = std::thread(&TestHttpServer::AcceptLoop, this);
    return true;
}

void TestHttpServer::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || listener_ == kNoSocket) {
            return;
        }
        stopping_ = true;
        released_ = true;
        changed_.notify_all();
    }
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    std::vector<std::thread> handlers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handlers.swap(handlers_);
    }
    for (std::thread& t : handlers) {
        t.join();
    }
    Close(listener_);
}

void TestHttpServer::Serve(const std::string& path, std::string body,
                           std::vector<Behaviour> script) {
    std::lock_guard<std::mutex> lock(mutex_);
    resources_[path] = Resource{std::move(body), std::move(script), 0};
}

void TestHttpServer::RequireProxyAuth(const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> lock(mutex_);
    proxy_authorization_ = "Basic " + Base64(user + ":" + password);
}

void TestHttpServer::ReleaseStall() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

std::vector<Request> TestHttpServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<Request> TestHttpServer::requests_to(const std::string& path) const {
    std::vector<Request> out;
    for (const Request& r : requests()) {
        if (r.path == path) {
            out.push_back(r);
        }
    }
    return out;
}

bool TestHttpServer::WaitForRequests(size_t count, int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return requests_.size() >= count; });
}

void TestHttpServer::AcceptLoop() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                return;
            }
        }
        const Socket s = Accept(listener_, 50);
        if (s == kNoSocket) {
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        handlers_.emplace_back(&TestHttpServer::Handle, this, s);
    }
}

bool TestHttpServer::WaitStall() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return released_; });
    return !stopping_;
}

void TestHttpServer::Handle(Socket s) {
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const long got = Receive(s, chunk, sizeof chunk, 100);
        if (got == -2) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                Close(s);
                return;
            }
            continue;
        }
        if (got <= 0 || head.size() > 65536) {
            Close(s);
            return;
        }
        head.append(chunk, static_cast<size_t>(got));
    }
    Request request;
    if (!ParseRequest(head.substr(0, head.find("\r\n\r\n")), &request)) {
        Close(s);
        return;
    }

    std::string body;
    Behaviour behaviour;
    bool found = false;
    bool authorized = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        changed_.notify_all();
        authorized = proxy_authorization_.empty() ||
                     request.header("Proxy-Authorization") == proxy_authorization_;
        auto it = resources_.find(request.path);
        if (it != resources_.end() && authorized) {
            found = true;
            body = it->second.body;
            if (!it->second.script.empty()) {
                behaviour =
                    it->second.script[std::min(it->second.served, it->second.script.size() - 1)];
            }
            ++it->second.served;
        }
    }

    if (!authorized) {
        const std::string page = "<html>proxy authentication required</html>";
        const std::string answer = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                   "Proxy-Authenticate: Basic realm=\"test proxy\"\r\n"
                                   "Content-Type: text/html\r\nContent-Length: " +
                                   std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" +
                                   page;
        SendAll(s, answer.data(), answer.size());
        Close(s);
        return;
    }
    if (behaviour.stall_before_headers && !WaitStall()) {
        Close(s);
        return;
    }

    std::string status = "200 OK";
    std::string extra;
    if (found && !behaviour.redirect_to.empty()) {
        const std::string answer = "HTTP/1.1 302 Found\r\nLocation: " + behaviour.redirect_to +
                                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        SendAll(s, answer.data(), answer.size());
        Close(s);
        return;
    }
    if (found && !behaviour.content_range.empty()) {
        status = "206 Partial Content";
        extra = "Content-Range: " + behaviour.content_range + "\r\n";
    } else if (!found || behaviour.error_status != 0) {
        const int code = found ? behaviour.error_status : 404;
        status = std::to_string(code) + (code == 404 ? " Not Found" : " Error");
        body = found ? behaviour.error_body : "<html><body>not found</body></html>";
    } else {
        const int64_t start = RangeStart(request.header("Range"));
        if (start >= 0 && !behaviour.ignore_range) {
            const auto total = static_cast<int64_t>(body.size());
            if (start >= total) {
                const std::string answer = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: "
                                           "bytes */" +
                                           std::to_string(total) +
                                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                SendAll(s, answer.data(), answer.size());
                Close(s);
                return;
            }
            status = "206 Partial Content";
            extra = "Content-Range: bytes " + std::to_string(start) + "-" +
                    std::to_string(total - 1) + "/" + std::to_string(total) + "\r\n";
            body = body.substr(static_cast<size_t>(start));
        }
    }
    body += behaviour.extra_bytes;
    std::string answer =
        "HTTP/1.1 " + status + "\r\nContent-Type: application/octet-stream\r\n" + extra;
    if (!behaviour.omit_length) {
        answer += "Content-Length: " +
                  std::to_string(static_cast<int64_t>(body.size()) + behaviour.length_delta) +
                  "\r\n";
    }
    answer += "Connection: close\r\n\r\n";
    if (!SendAll(s, answer.data(), answer.size())) {
        Close(s);
        return;
    }
    size_t sent = 0;
    if (behaviour.trickle_ms > 0) {
        const auto slow = std::min(body.size(), static_cast<size_t>(behaviour.trickle_count));
        for (; sent < slow; ++sent) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (changed_.wait_for(lock, std::chrono::milliseconds(behaviour.trickle_ms),
                                      [this] { return stopping_; })) {
                    break;
                }
            }
            if (!SendAll(s, body.data() + sent, 1)) {
                break;
            }
        }
        if (sent < slow) {
            Close(s);
            return;
        }
    }
    size_t limit = body.size();
    if (behaviour.drop_after >= 0) {
        limit = std::min(limit, static_cast<size_t>(behaviour.drop_after));
    }
    size_t first = limit;
    if (behaviour.stall_after >= 0) {
        first = std::min(limit, static_cast<size_t>(behaviour.stall_after));
    }
    first = std::max(first, sent);
    bool ok = SendAll(s, body.data() + sent, first - sent);
    if (ok && first < limit) {
        ok = WaitStall() && SendAll(s, body.data() + first, limit - first);
    }
    Close(s);
}

} // namespace testnet
