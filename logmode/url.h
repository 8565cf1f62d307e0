// Where a request goes, and where a redirect sends it next.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace logmode {

struct HttpTarget {
    bool secure = false; // https
    std::string host;
    uint16_t port = 80;
    std::string path = "/"; // with its query, without a fragment
};

// Equal but for the case of ASCII letters (schemes, header names).
bool SameText(std::string_view a, std::string_view b);

// A host that goes into a URL: 1-253 letters, digits, '.', '-' or '_', so that it cannot
// bring its own port, user or path along.
bool IsPlainHost(std::string_view host);

// The target a Location header names, taken relative to base (absolute URLs, "//host/..."
// and paths). False for another scheme than http or https, user information, a bad port or a
// host that is not a plain name or address.
bool ResolveLocation(const HttpTarget& base, std::string_view location, HttpTarget* next);

} // namespace logmode
