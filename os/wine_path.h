// A Linux path as a Windows program under Wine names it: on drive Z:, with backslashes. The
// build hands its paths to tools and tests as Linux paths.
#pragma once

#include <string>

namespace os {

inline std::string wine_path(const std::string& linux_path) {
    std::string out = linux_path;
    if (!out.empty() && out[0] == '/') {
        out = "Z:" + out;
    }
    for (char& c : out) {
        if (c == '/') {
            c = '\\';
        }
    }
    return out;
}

} // namespace os
