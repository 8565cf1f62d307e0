#include "logmode/url.h"

#include <cctype>

namespace logmode {
namespace {

// "host[:port]" into next; the port defaults to the scheme's.
bool TakeAuthority(std::string_view authority, HttpTarget* next) {
    const size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (!IsPlainHost(host)) {
        return false;
    }
    next->host.assign(host);
    next->port = next->secure ? 443 : 80;
    if (colon == std::string_view::npos) {
        return true;
    }
    const std::string_view digits = authority.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) {
        return false;
    }
    uint32_t port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port == 0 || port > 65535) {
        return false;
    }
    next->port = static_cast<uint16_t>(port);
    return true;
}

} // namespace

bool IsPlainHost(std::string_view host) {
    if (host.empty() || host.size() > 253) {
        return false;
    }
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool ResolveLocation(const HttpTarget& base, std::string_view location, HttpTarget* next) {
    location = location.substr(0, location.find('#'));
    if (location.empty()) {
        return false;
    }
    HttpTarget target = base;
    std::string_view rest;
    const size_t colon = location.find(':');
    const size_t slash = location.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
        // A scheme: only http and https may follow.
        const std::string_view scheme = location.substr(0, colon);
        if (SameText(scheme, "http")) {
            target.secure = false;
        } else if (SameText(scheme, "https")) {
            target.secure = true;
        } else {
            return false;
        }
        rest = location.substr(colon + 1);
        if (rest.substr(0, 2) != "//") {
            return false;
        }
    } else {
        rest = location;
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const size_t end = rest.find_first_of("/?");
        if (!TakeAuthority(rest.substr(0, end), &target)) {
            return false;
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        target.path = rest.empty() || rest[0] != '/' ? "/" + std::string(rest) : std::string(rest);
    } else if (rest[0] == '/') {
        target.path.assign(rest);
    } else {
        // Relative to the folder of the current path.
        const std::string& path = base.path;
        const size_t last = path.rfind('/', path.find('?'));
        target.path =
            (last == std::string::npos ? "/" : path.substr(0, last + 1)) + std::string(rest);
    }
    for (char c : target.path) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u == 0x7F) {
            return false; // a Location is one token; blanks or controls mean a broken header
        }
    }
    *next = std::move(target);
    return true;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace logmode
