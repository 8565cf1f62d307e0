#include "sim/bus/candump.h"

#include <cctype>
#include <cstdio>

namespace sim {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool all_digits(const std::string& s) {
    if (s.empty())
        return false;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// "(SECONDS.FRACTION)" into nanoseconds.
bool parse_time(const std::string& s, uint64_t* ns) {
    if (s.size() < 3 || s.front() != '(' || s.back() != ')')
        return false;
    const std::string inner = s.substr(1, s.size() - 2);
    const size_t dot = inner.find('.');
    const std::string sec = inner.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : inner.substr(dot + 1);
    if (!all_digits(sec) || sec.size() > 10 || (dot != std::string::npos && !all_digits(frac)) ||
        frac.size() > 9)
        return false;
    uint64_t frac_ns = 0;
    for (size_t i = 0; i < 9; ++i)
        frac_ns = frac_ns * 10 + (i < frac.size() ? static_cast<uint64_t>(frac[i] - '0') : 0);
    *ns = std::stoull(sec) * 1000000000ull + frac_ns;
    return true;
}

} // namespace

std::string candump_line(const CanFrame& frame, uint64_t unix_ns) {
    char head[64];
    std::snprintf(head, sizeof head, "(%010llu.%06llu) %s ",
                  static_cast<unsigned long long>(unix_ns / 1000000000ull),
                  static_cast<unsigned long long>(unix_ns % 1000000000ull / 1000u),
                  kCandumpInterface);
    char id[16];
    if (frame.extended)
        std::snprintf(id, sizeof id, "%08X#", static_cast<unsigned>(frame.id & 0x1FFFFFFFu));
    else
        std::snprintf(id, sizeof id, "%03X#", static_cast<unsigned>(frame.id & 0x7FFu));
    std::string line = std::string(head) + id;
    static const char kHex[] = "0123456789ABCDEF";
    for (uint8_t i = 0; i < frame.dlc && i < 8; ++i) {
        line += kHex[frame.data[i] >> 4];
        line += kHex[frame.data[i] & 0x0F];
    }
    line += '\n';
    return line;
}

bool parse_candump_line(const std::string& line, CanFrame* frame, uint64_t* unix_ns,
                        std::string* why) {
    auto fail = [why](const char* text) {
        *why = text;
        return false;
    };
    std::string text = line;
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    // Three fields: time, interface, frame; newer candump adds a direction (T or R).
    std::string fields[4];
    size_t n = 0, pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
            ++pos;
        if (pos >= text.size())
            break;
        const size_t end = text.find_first_of(" \t", pos);
        if (n == 4)
            return fail("too many fields");
        fields[n++] = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end;
    }
    if (n < 3 || (n == 4 && fields[3] != "T" && fields[3] != "R"))
        return fail("not \"(TIME) INTERFACE ID#DATA\"");
    if (!parse_time(fields[0], unix_ns))
        return fail("bad time stamp");
    const std::string& f = fields[2];
    const size_t hash = f.find('#');
    if (hash == std::string::npos)
        return fail("no '#' in the frame");
    if (f.compare(hash, 2, "##") == 0)
        return fail("CAN FD frame");
    const std::string id = f.substr(0, hash);
    const std::string data = f.substr(hash + 1);
    if (!data.empty() && (data[0] == 'R' || data[0] == 'r'))
        return fail("remote frame");
    if (id.size() != 3 && id.size() != 8)
        return fail("identifier of neither 3 nor 8 hex digits");
    uint32_t value = 0;
    for (char c : id) {
        const int v = hex_value(c);
        if (v < 0)
            return fail("identifier is not hexadecimal");
        value = (value << 4) | static_cast<uint32_t>(v);
    }
    CanFrame out;
    out.extended = id.size() == 8;
    if ((out.extended && value > 0x1FFFFFFF) || (!out.extended && value > 0x7FF))
        return fail("identifier out of range");
    out.id = value;
    if (data.size() % 2 != 0 || data.size() > 16)
        return fail("data is not 0 to 8 hex bytes");
    for (size_t i = 0; i < data.size(); i += 2) {
        const int hi = hex_value(data[i]), lo = hex_value(data[i + 1]);
        if (hi < 0 || lo < 0)
            return fail("data is not hexadecimal");
        out.data[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
    out.dlc = static_cast<uint8_t>(data.size() / 2);
    *frame = out;
    return true;
}

} // namespace sim
