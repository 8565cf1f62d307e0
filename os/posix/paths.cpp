// Paths on POSIX: the root folder, the Windows-to-native mapping and the case-blind lookup.
#include "os/paths.h"
#include "os/posix/path_map.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace os {

namespace {

constexpr char kDefaultRootName[] = "/.tavj2534";

char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_drive_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string without_trailing_slashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') {
        s.pop_back();
    }
    return s;
}

// Splits a Windows path below its drive into names, resolving "." and ".." the way Windows
// does: lexically, and never above the drive's root.
std::vector<std::string> split_components(const std::string& rest) {
    std::vector<std::string> parts;
    std::string cur;
    auto flush = [&] {
        if (cur.empty() || cur == ".") {
            // nothing: repeated separators and "." name no folder
        } else if (cur == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else {
            parts.push_back(cur);
        }
        cur.clear();
    };
    for (char c : rest) {
        if (c == '\\' || c == '/') {
            flush();
        } else {
            cur.push_back(c);
        }
    }
    flush();
    return parts;
}

// A Windows path as the folder it starts from and the names below it. A path without a drive
// that starts with a separator lies on the current drive, which is C: here; a relative path
// stays relative to the working folder.
struct MappedPath {
    std::string base; // "<root>/drive_x", or "" for a relative path
    std::vector<std::string> names;
    bool trailing_separator = false;
};

MappedPath map_windows_path(const std::string& p) {
    MappedPath m;
    std::string rest = p;
    if (p.size() >= 2 && is_drive_letter(p[0]) && p[1] == ':') {
        m.base = root_dir() + "/drive_" + std::string(1, lower_ascii(p[0]));
        rest = p.substr(2);
    } else if (!p.empty() && (p[0] == '\\' || p[0] == '/')) {
        m.base = root_dir() + "/drive_c";
    }
    m.names = split_components(rest);
    m.trailing_separator =
        !rest.empty() && (rest.back() == '\\' || rest.back() == '/') && !m.names.empty();
    return m;
}

std::string join(const MappedPath& m, size_t count) {
    std::string out = m.base;
    for (size_t i = 0; i < count && i < m.names.size(); ++i) {
        if (!out.empty()) {
            out += '/';
        }
        out += m.names[i];
    }
    return out;
}

// The whole mapped path: "." for an empty relative one, the trailing separator kept.
std::string full_path(const MappedPath& m) {
    std::string out = join(m, m.names.size());
    if (out.empty()) {
        return ".";
    }
    if (m.trailing_separator) {
        out += '/';
    }
    return out;
}

} // namespace

std::string host_executable_path() {
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) {
            return std::string();
        }
        const auto len = static_cast<size_t>(n);
        // readlink does not say whether it cut the name: a full buffer may be a cut one.
        if (len < buf.size()) {
            return std::string(buf.data(), len);
        }
        if (buf.size() >= 65536) {
            return std::string();
        }
        buf.resize(buf.size() * 2);
    }
}

std::string root_dir() {
    const char* root = std::getenv("TAVJ2534_ROOT");
    if (root != nullptr && root[0] != '\0') {
        return without_trailing_slashes(root);
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return without_trailing_slashes(home) + kDefaultRootName;
    }
    // No HOME (a service, a stripped environment): the account's home from the user database.
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return without_trailing_slashes(pw->pw_dir) + kDefaultRootName;
    }
    return std::string(kDefaultRootName + 1);
}

std::string native_path(const std::string& windows_path) {
    if (!windows_path.empty() && windows_path[0] == '/') {
        return windows_path;
    }
    return full_path(map_windows_path(windows_path));
}

namespace posix {

bool same_name_nocase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) {
            return false;
        }
    }
    return true;
}

namespace {

bool path_exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// The name in folder that equals name without regard to case, or "" when there is none.
std::string find_nocase(const std::string& folder, const std::string& name) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return std::string();
    }
    std::string found;
    while (const dirent* e = readdir(dir)) {
        const std::string candidate = e->d_name;
        if (same_name_nocase(candidate, name)) {
            found = candidate;
            break;
        }
    }
    closedir(dir);
    return found;
}

} // namespace

std::string resolve_path(const char* windows_path) {
    const std::string p = windows_path != nullptr ? windows_path : "";
    if (!p.empty() && p[0] == '/') {
        return p;
    }
    MappedPath m = map_windows_path(p);
    const std::string exact = native_path(p);
    if (path_exists(exact)) {
        return exact;
    }
    for (size_t i = 0; i < m.names.size(); ++i) {
        const std::string folder = join(m, i);
        const std::string candidate = folder.empty() ? m.names[i] : folder + "/" + m.names[i];
        if (path_exists(candidate)) {
            continue;
        }
        const std::string on_disk = find_nocase(folder, m.names[i]);
        if (on_disk.empty()) {
            break;
        }
        m.names[i] = on_disk;
    }
    return full_path(m);
}

} // namespace posix

} // namespace os
