// INI profile files on POSIX, read and written the way Windows' profile functions do: section
// and key names compared without regard to case, blanks around names and values ignored, CRLF
// written, LF-only files and a UTF-8 byte-order mark read. A write changes only the line of
// its key (or adds one) and leaves every other byte of the file as it was.
#include "os/ini.h"
#include "os/file.h"
#include "os/posix/path_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

namespace os {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kCrlf = "\r\n";

// Read-modify-write of one file must not interleave inside the process, or one of two
// writes would be lost.
std::mutex g_write_lock;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1a';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

enum class Kind { Other, Section, Key };

struct Line {
    size_t begin = 0;    // offset of the first byte
    size_t text_end = 0; // offset of the '\n' (or the end of the file)
    size_t end = 0;      // offset after the '\n'
    Kind kind = Kind::Other;
    std::string name;  // section or key name
    std::string value; // key value, blanks removed
};

Line parse_line(std::string_view content, size_t begin, size_t text_end) {
    Line line;
    line.begin = begin;
    line.text_end = text_end;
    line.end = text_end < content.size() ? text_end + 1 : text_end;
    const std::string_view text = trim(content.substr(begin, text_end - begin));
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.rfind(']');
        if (close != std::string_view::npos && close > 0) {
            line.kind = Kind::Section;
            line.name = std::string(text.substr(1, close - 1));
            return line;
        }
    }
    const size_t eq = text.find('=');
    if (eq != std::string_view::npos) {
        line.kind = Kind::Key;
        line.name = std::string(trim(text.substr(0, eq)));
        line.value = std::string(trim(text.substr(eq + 1)));
    }
    return line;
}

// The lines of the file, after a UTF-8 byte-order mark when it has one.
std::vector<Line> parse(std::string_view content) {
    std::vector<Line> lines;
    size_t pos = content.substr(0, kBom.size()) == kBom ? kBom.size() : 0;
    while (pos < content.size()) {
        size_t nl = content.find('\n', pos);
        if (nl == std::string_view::npos) {
            nl = content.size();
        }
        lines.push_back(parse_line(content, pos, nl));
        pos = nl < content.size() ? nl + 1 : nl;
    }
    return lines;
}

// Index of the first line of section `name`, or lines.size().
size_t find_section(const std::vector<Line>& lines, const std::string& name) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind == Kind::Section && posix::same_name_nocase(lines[i].name, name)) {
            return i;
        }
    }
    return lines.size();
}

// Index of the line after the section that starts at `section`.
size_t section_end(const std::vector<Line>& lines, size_t section) {
    size_t i = section + 1;
    while (i < lines.size() && lines[i].kind != Kind::Section) {
        ++i;
    }
    return i;
}

size_t find_key(const std::vector<Line>& lines, size_t section, const std::string& key) {
    const size_t end = section_end(lines, section);
    for (size_t i = section + 1; i < end; ++i) {
        if (lines[i].kind == Kind::Key && posix::same_name_nocase(lines[i].name, key)) {
            return i;
        }
    }
    return lines.size();
}

bool has_line_break(const char* s) {
    return s != nullptr && std::string_view(s).find_first_of("\r\n") != std::string_view::npos;
}

// Replaces the file through a new file beside it, so that a failed write leaves the old
// content whole. The folder must exist: Windows fails then too (path not found).
bool replace_file(const std::string& native, const std::string& content) {
    const size_t slash = native.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : native.substr(0, slash);
    struct stat folder_st;
    if (::stat(folder.c_str(), &folder_st) != 0 || !S_ISDIR(folder_st.st_mode)) {
        return false;
    }
    struct stat old_st;
    const mode_t mode = ::stat(native.c_str(), &old_st) == 0 ? (old_st.st_mode & 07777) : 0644;
    std::string temp = folder + "/.ini-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    bool ok = fchmod(fd, mode) == 0;
    const char* p = content.data();
    size_t left = content.size();
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        if (ok) {
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    ok = ok && fdatasync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), native.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
    }
    return ok;
}

std::string key_line(std::string_view key, std::string_view value) {
    std::string s(key);
    s += '=';
    s += value;
    return s;
}

} // namespace

std::string ini_read_string(const char* path, const char* section, const char* key,
                            const char* default_value) {
    std::string fallback = default_value != nullptr ? default_value : "";
    // Windows drops the default's trailing spaces.
    while (!fallback.empty() && fallback.back() == ' ') {
        fallback.pop_back();
    }
    std::string content;
    if (path == nullptr || section == nullptr || key == nullptr || !read_file(path, &content)) {
        return fallback;
    }
    const std::vector<Line> lines = parse(content);
    const size_t s = find_section(lines, std::string(trim(section)));
    if (s == lines.size()) {
        return fallback;
    }
    const size_t k = find_key(lines, s, std::string(trim(key)));
    if (k == lines.size()) {
        return fallback;
    }
    std::string value = lines[k].value;
    // One pair of matching quotes around the value is not part of it.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

int ini_read_int(const char* path, const char* section, const char* key, int default_value) {
    const std::string text = ini_read_string(path, section, key, "");
    if (text.empty()) {
        return default_value;
    }
    // Leading digits after an optional sign; anything else ends the number ("12abc" is 12,
    // "abc" is 0). Wraps like the 32-bit unsigned arithmetic of Windows.
    size_t i = 0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    uint32_t total = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        total = total * 10u + static_cast<uint32_t>(text[i] - '0');
    }
    return static_cast<int>(negative ? 0u - total : total);
}

bool ini_write_string(const char* path, const char* section, const char* key, const char* value) {
    if (path == nullptr || section == nullptr) {
        return false;
    }
    // A line break inside a name or value would turn into lines of their own: other keys or
    // sections that nobody wrote.
    if (has_line_break(section) || has_line_break(key) || has_line_break(value)) {
        return false;
    }
    const std::string sec(trim(section));
    std::lock_guard<std::mutex> guard(g_write_lock);
    std::string content;
    if (file_exists(path) && !read_file(path, &content)) {
        return false; // there, but not readable: never replace what we could not read
    }
    const std::vector<Line> lines = parse(content);
    const size_t s = find_section(lines, sec);
    const bool have_section = s < lines.size();

    if (key == nullptr) {
        // No key: the whole section goes.
        if (!have_section) {
            return true;
        }
        const size_t end = section_end(lines, s);
        const size_t to = end < lines.size() ? lines[end].begin : content.size();
        content.erase(lines[s].begin, to - lines[s].begin);
    } else {
        const std::string k(trim(key));
        const size_t line = have_section ? find_key(lines, s, k) : lines.size();
        if (value == nullptr) {
            // No value: the key goes.
            if (line == lines.size()) {
                return true;
            }
            content.erase(lines[line].begin, lines[line].end - lines[line].begin);
        } else {
            std::string_view v = value;
            while (!v.empty() && is_blank(v.front())) {
                v.remove_prefix(1);
            }
            if (!have_section) {
                std::string add;
                if (!content.empty() && content.back() != '\n') {
                    add += kCrlf;
                }
                add += "[" + sec + "]";
                add += kCrlf;
                add += key_line(k, v);
                add += kCrlf;
                content += add;
            } else if (line < lines.size()) {
                // The name keeps the spelling it has in the file; the line end stays too.
                const Line& l = lines[line];
                std::string repl = key_line(l.name, v);
                if (l.end == l.text_end) {
                    repl += kCrlf;
                } else if (l.text_end > l.begin && content[l.text_end - 1] == '\r') {
                    repl += '\r';
                }
                content.replace(l.begin, l.text_end - l.begin, repl);
            } else {
                // After the section's last non-blank line, so blank separators stay below.
                size_t last = s;
                for (size_t i = s + 1; i < section_end(lines, s); ++i) {
                    if (!trim(std::string_view(content).substr(lines[i].begin,
                                                               lines[i].text_end - lines[i].begin))
                             .empty()) {
                        last = i;
                    }
                }
                std::string add;
                if (lines[last].end == lines[last].text_end) {
                    add += kCrlf;
                }
                add += key_line(k, v);
                add += kCrlf;
                content.insert(lines[last].end, add);
            }
        }
    }
    return replace_file(posix::resolve_path(path), content);
}

} // namespace os
