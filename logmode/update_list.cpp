#include "logmode/update_list.h"

#include "os/file.h"

#include <algorithm>
#include <cctype>

namespace logmode {
namespace {

constexpr std::string_view kLocationMarker = "<filelist location=\"";
constexpr std::string_view kNameMarker = "name=\"";
constexpr std::string_view kSizeMarker = "size_bytes=\"";

// Finds marker from pos and the value up to the next quotation mark. On success *value is the
// text between them and *pos is just after the closing quotation mark.
bool TakeQuoted(std::string_view text, std::string_view marker, size_t* pos, std::string* value) {
    const size_t start = text.find(marker, *pos);
    if (start == std::string_view::npos) {
        return false;
    }
    const size_t begin = start + marker.size();
    const size_t end = text.find('"', begin);
    if (end == std::string_view::npos) {
        return false;
    }
    value->assign(text.substr(begin, end - begin));
    *pos = end + 1;
    return true;
}

std::string RemoveAll(std::string text, std::string_view what) {
    size_t at;
    while ((at = text.find(what)) != std::string::npos) {
        text.erase(at, what.size());
    }
    return text;
}

// A plain decimal (digits only) that fits 32 bits and is above 0; anything else is nullopt.
std::optional<uint32_t> ParseSize(const std::string& text) {
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value == 0 || value > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// Substring with the clamping of the original string class: out-of-range gives what is there.
std::string_view Mid(std::string_view s, size_t first, size_t count) {
    if (first >= s.size()) {
        return {};
    }
    return s.substr(first, count);
}

} // namespace

std::string VersionOfFileName(std::string_view file_name) {
    const size_t underscore = file_name.find('_');
    if (underscore == std::string_view::npos) {
        return {};
    }
    std::string version(Mid(file_name, underscore + 1, 11));
    version.erase(std::remove(version.begin(), version.end(), '.'), version.end());
    return version;
}

bool IsWellFormedVersion(std::string_view file_name) {
    const size_t underscore = file_name.find('_');
    if (underscore == std::string_view::npos || file_name.size() - underscore - 1 < 11) {
        return false;
    }
    const std::string_view v = file_name.substr(underscore + 1, 11);
    for (size_t i = 0; i < v.size(); ++i) {
        const bool dot_place = i % 3 == 2;
        if (dot_place ? v[i] != '.' : (v[i] < '0' || v[i] > '9')) {
            return false;
        }
    }
    return true;
}

std::vector<UpdateEntry> ParseUpdateList(std::string_view text) {
    std::vector<UpdateEntry> entries;
    size_t pos = 0;
    // The first 20 entries of the list count, the malformed ones among them too.
    for (size_t read = 0; read < kMaxListEntries; ++read) {
        std::string location, name, size;
        if (!TakeQuoted(text, kLocationMarker, &pos, &location) ||
            !TakeQuoted(text, kNameMarker, &pos, &name) ||
            !TakeQuoted(text, kSizeMarker, &pos, &size)) {
            break;
        }
        const std::optional<uint32_t> listed_size = ParseSize(size);
        if (!listed_size || !IsWellFormedVersion(name)) {
            continue; // malformed: skipped, the next entry may be fine
        }
        UpdateEntry entry;
        location = RemoveAll(location, "http://");
        const size_t slash = location.find('/');
        if (slash == std::string::npos) {
            entry.host = location;
        } else {
            entry.host = location.substr(0, slash);
            entry.remote_path = location.substr(slash);
        }
        entry.remote_path += name;
        entry.version = VersionOfFileName(name);
        entry.file_name = std::move(name);
        entry.size = *listed_size;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<Choice> ChooseNewest(const std::vector<UpdateEntry>& entries) {
    if (entries.empty()) {
        return std::nullopt;
    }
    Choice choice{0, 0};
    for (size_t j = 1; j < entries.size(); ++j) {
        if (entries[j].version.compare(entries[choice.chosen].version) >= 0) {
            choice.chosen = j;
            const std::string& path = entries[j].remote_path;
            if (path.size() >= 3 && path.compare(path.size() - 3, 3, "exe") == 0) {
                choice.installer = j;
            }
        }
    }
    return choice;
}

std::string InstalledVersionFromText(std::string_view content) {
    std::string version;
    version += Mid(content, 2, 2);
    version += Mid(content, 4, 2);
    version += Mid(content, 6, 2);
    version += '0';
    version += Mid(content, 8, 1);
    return version;
}

std::string ReadInstalledVersion() {
    os::File file;
    if (!file.open_read(kInstalledVersionFile)) {
        return {};
    }
    char buffer[49];
    size_t used = 0;
    while (used < sizeof buffer) {
        const long got = file.read(buffer + used, sizeof buffer - used);
        if (got < 0) {
            return {};
        }
        if (got == 0) {
            break;
        }
        used += static_cast<size_t>(got);
    }
    // The file is text: it ends at a NUL like the C string it is read into.
    std::string_view content(buffer, used);
    content = content.substr(0, content.find('\0'));
    return InstalledVersionFromText(content);
}

std::string LocalFileName(std::string_view remote_path) {
    const size_t at = remote_path.find("J2534_");
    if (at == std::string_view::npos) {
        return std::string(Mid(remote_path, 5, std::string_view::npos));
    }
    return std::string(remote_path.substr(at + 6));
}

bool IsSafeLocalFileName(std::string_view name) {
    if (name.empty() || name.size() > 200 || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F ||
            std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
            return false;
        }
    }
    if (name.back() == '.' || name.back() == ' ') {
        return false;
    }
    // Device names are reserved whatever the extension: "NUL.exe" is the null device.
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') {
        base.pop_back();
    }
    for (char& c : base) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    static constexpr std::string_view kReserved[] = {"CON", "PRN",    "AUX",
                                                     "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view reserved : kReserved) {
        if (base == reserved) {
            return false;
        }
    }
    if (base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
        base[3] >= '0' && base[3] <= '9') {
        return false;
    }
    return true;
}

std::string ExpectedDigest(std::string_view remote_path) {
    if (remote_path.size() < 44) {
        return {};
    }
    return std::string(remote_path.substr(remote_path.size() - 44, 40));
}

bool IsDigestText(std::string_view text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
}

} // namespace logmode
