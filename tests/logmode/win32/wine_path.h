// Paths of build artefacts, which CMake hands in as Linux paths, as Wine sees them (Z:\...).
#pragma once

#include <string>

namespace logmode_test {

inline std::string WinePath(const std::string& unix_path) {
    std::string path = "Z:";
    for (char c : unix_path) {
        path += c == '/' ? '\\' : c;
    }
    return path;
}

} // namespace logmode_test
