#include "sim/vehicle/vehicle_file.h"

#include "sim/vehicle/vehicle.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <stdexcept>

namespace sim {

namespace {

using nlohmann::json;

// A refusal with the JSON path of the field at fault.
struct Bad : std::runtime_error {
    explicit Bad(const std::string& why) : std::runtime_error(why) {}
};

const char* type_name(const json& j) {
    return j.type_name();
}

class Reader {
public:
    Reader(const json& j, std::string path) : j_(j), path_(std::move(path)) {
        if (!j_.is_object())
            throw Bad(path_or_root() + ": an object was expected, not " + type_name(j_));
    }

    // Refuses a field this object does not know.
    void only(std::initializer_list<const char*> names) const {
        std::set<std::string> known(names.begin(), names.end());
        for (auto it = j_.begin(); it != j_.end(); ++it) {
            if (!known.count(it.key()))
                throw Bad(path_ + "/" + it.key() + ": unknown field");
        }
    }
    bool has(const char* name) const { return j_.contains(name); }
    const json& need(const char* name) const {
        if (!j_.contains(name))
            throw Bad(path_ + "/" + name + ": missing field");
        return j_.at(name);
    }
    std::string at(const char* name) const { return path_ + "/" + name; }

    // An unsigned number: a JSON integer or a "0x" hexadecimal string.
    uint64_t number(const char* name, uint64_t max) const {
        return number_of(need(name), at(name), max);
    }
    uint64_t number(const char* name, uint64_t max, uint64_t dflt) const {
        return has(name) ? number(name, max) : dflt;
    }
    std::string text(const char* name) const {
        const json& v = need(name);
        if (!v.is_string())
            throw Bad(at(name) + ": a string was expected, not " + type_name(v));
        return v.get<std::string>();
    }
    std::string text(const char* name, const std::string& dflt) const {
        return has(name) ? text(name) : dflt;
    }
    bool flag(const char* name, bool dflt) const {
        if (!has(name))
            return dflt;
        const json& v = j_.at(name);
        if (!v.is_boolean())
            throw Bad(at(name) + ": true or false was expected, not " + type_name(v));
        return v.get<bool>();
    }
    const json& array(const char* name) const {
        const json& v = need(name);
        if (!v.is_array())
            throw Bad(at(name) + ": an array was expected, not " + type_name(v));
        return v;
    }

    static uint64_t number_of(const json& v, const std::string& path, uint64_t max) {
        uint64_t n = 0;
        if (v.is_number_unsigned()) {
            n = v.get<uint64_t>();
        } else if (v.is_number_integer()) {
            throw Bad(path + ": " + v.dump() + " is below 0");
        } else if (v.is_number_float()) {
            // 2.0 is a whole number all the same; the parser keeps it as a double.
            const double d = v.get<double>();
            if (std::floor(d) != d)
                throw Bad(path + ": " + v.dump() + " is not a whole number");
            if (d < 0)
                throw Bad(path + ": " + v.dump() + " is below 0");
            if (d > static_cast<double>(max))
                throw Bad(path + ": " + v.dump() + " is above " + std::to_string(max));
            n = static_cast<uint64_t>(d);
        } else if (v.is_string()) {
            const std::string s = v.get<std::string>();
            if (s.size() < 3 || s.size() > 18 || (s.rfind("0x", 0) != 0 && s.rfind("0X", 0) != 0) ||
                s.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
                throw Bad(path + ": \"" + s + "\" is no 0x hexadecimal number");
            n = std::stoull(s.substr(2), nullptr, 16);
        } else {
            throw Bad(path + ": a number was expected, not " + type_name(v));
        }
        if (n > max)
            throw Bad(path + ": " + std::to_string(n) + " is above " + std::to_string(max));
        return n;
    }

private:
    std::string path_or_root() const { return path_.empty() ? "/" : path_; }
    const json& j_;
    std::string path_;
};

std::string hex(uint32_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), digits[n & 0xF]);
        n >>= 4;
    } while (n != 0);
    return "0x" + out;
}

Bytes hex_bytes(const std::string& s, const std::string& path) {
    std::string digits;
    for (char c : s) {
        if (c != ' ')
            digits += c;
    }
    if (digits.size() % 2 != 0 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw Bad(path + ": \"" + s + "\" is no hexadecimal bytes");
    Bytes out;
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// "P0301" into its two OBD bytes: the letter and first digit in the top bits, then three hex
// digits.
uint16_t obd_code(const std::string& s, const std::string& path) {
    static const std::string letters = "PCBU";
    const size_t letter = s.empty() ? std::string::npos : letters.find(s[0]);
    if (s.size() != 5 || letter == std::string::npos || s[1] < '0' || s[1] > '3' ||
        s.find_first_not_of("0123456789ABCDEFabcdef", 2) != std::string::npos)
        throw Bad(path + ": \"" + s + "\" is no trouble code such as P0301");
    return static_cast<uint16_t>((letter << 14) | (static_cast<size_t>(s[1] - '0') << 12) |
                                 std::stoul(s.substr(2), nullptr, 16));
}

std::vector<TroubleCode> read_dtcs(const Reader& r, const char* name) {
    std::vector<TroubleCode> out;
    if (!r.has(name))
        return out;
    const json& list = r.array(name);
    for (size_t i = 0; i < list.size(); ++i) {
        Reader d(list[i], r.at(name) + "/" + std::to_string(i));
        d.only({"code", "failure_type", "status"});
        TroubleCode t;
        t.code = static_cast<uint32_t>(obd_code(d.text("code"), d.at("code"))) << 8 |
                 static_cast<uint32_t>(d.number("failure_type", 0xFF, 0));
        t.status = static_cast<uint8_t>(d.number("status", 0xFF));
        out.push_back(t);
    }
    return out;
}

// The objects of the optional list `name`, at most `most` of them (`what` names them), each
// read by read_one(reader of the object, its path).
template <typename T, typename ReadOne>
std::vector<T> read_list(const Reader& r, const char* name, size_t most, const char* what,
                         ReadOne read_one) {
    std::vector<T> out;
    if (!r.has(name))
        return out;
    const json& list = r.array(name);
    if (list.size() > most)
        throw Bad(r.at(name) + ": at most " + std::to_string(most) + " " + what);
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = r.at(name) + "/" + std::to_string(i);
        out.push_back(read_one(Reader(list[i], at), at));
    }
    return out;
}

PeriodicFrame read_periodic(const Reader& p, bool extended) {
    p.only({"id", "extended", "period_ms", "data", "counter_byte", "rpm_byte"});
    PeriodicFrame f;
    f.extended = p.flag("extended", extended);
    f.id = static_cast<uint32_t>(p.number("id", f.extended ? 0x1FFFFFFF : 0x7FF));
    f.period_ms = static_cast<uint32_t>(p.number("period_ms", 60000, f.period_ms));
    if (f.period_ms == 0)
        throw Bad(p.at("period_ms") + ": at least 1");
    f.data = hex_bytes(p.text("data", ""), p.at("data"));
    if (f.data.size() > 8)
        throw Bad(p.at("data") + ": at most 8 bytes");
    if (p.has("counter_byte")) {
        f.counter_byte = static_cast<int>(p.number("counter_byte", 7));
        if (static_cast<size_t>(f.counter_byte) >= f.data.size())
            throw Bad(p.at("counter_byte") + ": beyond the data");
    }
    if (p.has("rpm_byte")) {
        f.rpm_byte = static_cast<int>(p.number("rpm_byte", 6));
        if (static_cast<size_t>(f.rpm_byte) + 1 >= f.data.size())
            throw Bad(p.at("rpm_byte") + ": two bytes beyond the data");
    }
    return f;
}

ServiceFault read_fault(const Reader& f, const std::string& at) {
    f.only({"service", "sub_function", "did", "nrc", "pending", "delay_ms", "no_answer", "count"});
    ServiceFault x;
    x.service = static_cast<uint8_t>(f.number("service", 0xFF));
    if (f.has("sub_function"))
        x.sub_function = static_cast<int>(f.number("sub_function", 0x7F));
    if (f.has("did"))
        x.did = static_cast<int>(f.number("did", 0xFFFF));
    if (x.sub_function >= 0 && x.did >= 0)
        throw Bad(at + ": a sub-function or a DID, not both");
    x.nrc = static_cast<uint8_t>(f.number("nrc", 0xFF, 0));
    if (f.has("nrc") && (x.nrc == 0 || x.nrc == 0x78))
        throw Bad(f.at("nrc") + ": a final negative response code (not 0 or 0x78)");
    x.pending = static_cast<uint32_t>(f.number("pending", 1000, 0));
    x.delay_ms = static_cast<uint32_t>(f.number("delay_ms", 600000, 0));
    x.no_answer = f.flag("no_answer", false);
    x.count = static_cast<uint32_t>(f.number("count", 1000000, 0));
    if (!x.no_answer && x.nrc == 0 && x.pending == 0 && x.delay_ms == 0)
        throw Bad(at + ": one of nrc, pending, delay_ms and no_answer");
    if (x.no_answer && (x.nrc != 0 || x.pending != 0 || x.delay_ms != 0))
        throw Bad(at + ": no_answer takes no nrc, pending or delay_ms");
    return x;
}

IsoTpFault read_isotp_fault(const Reader& f, const std::string& at) {
    f.only({"fc_wait", "wait_ms", "fc_overflow", "fc_delay_ms", "drop_cf", "wrong_sn_cf", "count"});
    IsoTpFault x;
    int kinds = 0;
    if (f.has("fc_wait")) {
        ++kinds;
        x.kind = IsoTpFault::Kind::Wait;
        x.waits = static_cast<uint32_t>(f.number("fc_wait", kMaxIsoTpWaits));
        x.wait_ms = static_cast<uint32_t>(f.number("wait_ms", 60000, x.wait_ms));
    } else if (f.has("wait_ms")) {
        throw Bad(f.at("wait_ms") + ": only with fc_wait");
    }
    if (f.flag("fc_overflow", false)) {
        ++kinds;
        x.kind = IsoTpFault::Kind::Overflow;
    }
    if (f.has("fc_delay_ms")) {
        ++kinds;
        x.kind = IsoTpFault::Kind::LateFlowControl;
        x.delay_ms = static_cast<uint32_t>(f.number("fc_delay_ms", 60000));
    }
    for (const auto& [key, kind] : {std::pair{"drop_cf", IsoTpFault::Kind::DropConsecutive},
                                    std::pair{"wrong_sn_cf", IsoTpFault::Kind::WrongSequence}}) {
        if (!f.has(key))
            continue;
        ++kinds;
        x.kind = kind;
        x.frame = static_cast<uint32_t>(f.number(key, 585)); // a 4095-byte message's last
        if (x.frame == 0)
            throw Bad(f.at(key) + ": consecutive frames count from 1");
    }
    if (kinds != 1)
        throw Bad(at + ": one of fc_wait, fc_overflow, fc_delay_ms, drop_cf and wrong_sn_cf");
    x.count = static_cast<uint32_t>(f.number("count", 1000000, 0));
    return x;
}

std::vector<uint8_t> read_sessions(const Reader& r, const char* key) {
    std::vector<uint8_t> out;
    if (!r.has(key))
        return out;
    const json& list = r.array(key);
    if (list.empty() || list.size() > kMaxDidSessions)
        throw Bad(r.at(key) + ": 1 to " + std::to_string(kMaxDidSessions) + " sessions");
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = r.at(key) + "/" + std::to_string(i);
        const uint8_t s = static_cast<uint8_t>(Reader::number_of(list[i], at, 0x7F));
        if (s == 0)
            throw Bad(at + ": a session from 1");
        out.push_back(s);
    }
    return out;
}

// Whether a DID or memory region is writable, and the sessions and levels it is read and
// written with.
template <typename T> void read_access(const Reader& r, const std::string& at, T* x) {
    x->writable = r.flag("writable", false);
    x->read_sessions = read_sessions(r, "read_sessions");
    x->write_sessions = read_sessions(r, "write_sessions");
    x->read_security = static_cast<uint8_t>(r.number("read_security", 0x41, 0));
    x->write_security = static_cast<uint8_t>(r.number("write_security", 0x41, 0));
    if (!x->writable && (r.has("write_sessions") || r.has("write_security")))
        throw Bad(at + ": write_sessions and write_security need \"writable\": true");
}

IoControl read_io_control(const Reader& r, const std::string&) {
    r.only({"id", "hex", "security"});
    IoControl x;
    x.id = static_cast<uint16_t>(r.number("id", 0xFFFF));
    x.value = hex_bytes(r.text("hex"), r.at("hex"));
    if (x.value.empty() || x.value.size() > 32)
        throw Bad(r.at("hex") + ": a value of 1 to 32 bytes");
    x.security = static_cast<uint8_t>(r.number("security", 0x41, 0));
    return x;
}

Routine read_routine(const Reader& r, const std::string&) {
    r.only({"id", "start", "stop", "results"});
    Routine x;
    x.id = static_cast<uint16_t>(r.number("id", 0xFFFF));
    if (x.id == 0xFF00 || x.id == 0xFF01)
        throw Bad(r.at("id") + ": the erase and dependency-check routines are built in");
    auto record = [&](const char* key, bool* has) {
        if (!r.has(key))
            return Bytes{};
        if (has)
            *has = true;
        Bytes b = hex_bytes(r.text(key), r.at(key));
        if (b.size() > kMaxRoutineRecord)
            throw Bad(r.at(key) + ": at most " + std::to_string(kMaxRoutineRecord) + " bytes");
        return b;
    };
    x.start = record("start", nullptr);
    x.stop = record("stop", &x.has_stop);
    x.results = record("results", &x.has_results);
    return x;
}

MemoryRegion read_memory_region(const Reader& r, const std::string& at) {
    r.only({"start", "hex", "length", "writable", "read_sessions", "write_sessions",
            "read_security", "write_security"});
    MemoryRegion x;
    x.start = static_cast<uint32_t>(r.number("start", 0xFFFFFFFF));
    if (r.has("hex") == r.has("length"))
        throw Bad(at + ": one of \"hex\" and \"length\" gives its size");
    if (r.has("hex"))
        x.data = hex_bytes(r.text("hex"), r.at("hex"));
    else
        x.data.assign(static_cast<size_t>(r.number("length", kMaxMemoryRegionSize)), 0x00);
    if (x.data.empty() || x.data.size() > kMaxMemoryRegionSize)
        throw Bad(at + ": 1 to " + std::to_string(kMaxMemoryRegionSize) + " bytes");
    if (uint64_t{x.start} + x.data.size() > uint64_t{1} << 32)
        throw Bad(at + ": beyond address 0xFFFFFFFF");
    read_access(r, at, &x);
    return x;
}

SecurityLevel read_security_level(const Reader& l, const std::string&) {
    l.only({"level", "constant"});
    SecurityLevel x;
    x.level = static_cast<uint8_t>(l.number("level", 0x41));
    if (x.level < 3 || x.level % 2 == 0)
        throw Bad(l.at("level") + ": an odd seed sub-function from 3 (level 1 is "
                                  "security_constant)");
    x.constant = static_cast<uint32_t>(l.number("constant", 0xFFFFFFFF));
    return x;
}

EcuConfig read_ecu(const json& j, const std::string& path) {
    Reader r(j, path);
    r.only({"name",          "request_id",  "response_id",
            "functional_id", "extended",    "block_size",
            "st_min",        "pad_byte",    "security_constant",
            "timings",       "memory_size", "max_block_length",
            "dids",          "dtcs",        "obd",
            "periodic",      "faults",      "security_levels",
            "isotp_faults",  "routines",    "io_controls",
            "memory"});
    EcuConfig c;
    c.name = r.text("name");
    c.extended = r.flag("extended", false);
    const uint64_t id_max = c.extended ? 0x1FFFFFFF : 0x7FF;
    c.request_id = static_cast<uint32_t>(r.number("request_id", id_max));
    c.response_id = static_cast<uint32_t>(r.number("response_id", id_max));
    c.functional_id = static_cast<uint32_t>(r.number("functional_id", id_max, 0));
    c.block_size = static_cast<uint8_t>(r.number("block_size", 0xFF, 0));
    c.st_min = static_cast<uint8_t>(r.number("st_min", 0xFF, 0));
    c.pad_byte = static_cast<uint8_t>(r.number("pad_byte", 0xFF, 0xAA));
    c.security_constant = static_cast<uint32_t>(r.number("security_constant", 0xFFFFFFFF));
    c.memory_size = static_cast<uint32_t>(r.number("memory_size", 64u << 20, 0));
    c.max_block_length = static_cast<uint16_t>(r.number("max_block_length", 4095, 4095));
    if (c.max_block_length < 3)
        throw Bad(r.at("max_block_length") + ": at least 3 (service, counter and a byte)");
    if (r.has("timings")) {
        Reader t(r.need("timings"), r.at("timings"));
        t.only({"p2_ms", "p2_star_ms", "s3_ms", "erase_ms", "security_delay_ms", "boot_ms"});
        EcuTimings& m = c.timings;
        m.p2_ms = static_cast<uint32_t>(t.number("p2_ms", 0xFFFF, m.p2_ms));
        m.p2_star_ms = static_cast<uint32_t>(t.number("p2_star_ms", 655350, m.p2_star_ms));
        m.s3_ms = static_cast<uint32_t>(t.number("s3_ms", 3600000, m.s3_ms));
        m.erase_ms = static_cast<uint32_t>(t.number("erase_ms", 3600000, m.erase_ms));
        m.security_delay_ms =
            static_cast<uint32_t>(t.number("security_delay_ms", 3600000, m.security_delay_ms));
        m.boot_ms = static_cast<uint32_t>(t.number("boot_ms", 60000, m.boot_ms));
    }
    if (r.has("dids")) {
        const json& list = r.array("dids");
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string at = r.at("dids") + "/" + std::to_string(i);
            Reader d(list[i], at);
            d.only({"id", "ascii", "hex", "writable", "read_sessions", "write_sessions",
                    "read_security", "write_security"});
            DataIdentifier did;
            did.id = static_cast<uint16_t>(d.number("id", 0xFFFF));
            if (d.has("ascii") == d.has("hex"))
                throw Bad(at + ": one of \"ascii\" and \"hex\" gives the value");
            if (d.has("ascii")) {
                const std::string v = d.text("ascii");
                did.value.assign(v.begin(), v.end());
            } else {
                did.value = hex_bytes(d.text("hex"), d.at("hex"));
            }
            if (did.value.empty() || did.value.size() > 1024)
                throw Bad(at + ": a value of 1 to 1024 bytes");
            read_access(d, at, &did);
            for (size_t k = 0; k < c.dids.size(); ++k) {
                if (c.dids[k].id == did.id)
                    throw Bad(d.at("id") + ": " + hex(did.id) + " is " + r.at("dids") + "/" +
                              std::to_string(k) + "/id too");
            }
            c.dids.push_back(std::move(did));
        }
    }
    c.dtcs = read_dtcs(r, "dtcs");
    c.periodic = read_list<PeriodicFrame>(
        r, "periodic", kMaxPeriodicFrames, "frames",
        [&](const Reader& p, const std::string&) { return read_periodic(p, c.extended); });
    c.faults = read_list<ServiceFault>(r, "faults", kMaxServiceFaults, "faults", read_fault);
    c.security_levels = read_list<SecurityLevel>(r, "security_levels", kMaxSecurityLevels, "levels",
                                                 read_security_level);
    c.isotp_faults =
        read_list<IsoTpFault>(r, "isotp_faults", kMaxIsoTpFaults, "faults", read_isotp_fault);
    c.io_controls = read_list<IoControl>(r, "io_controls", kMaxIoControls, "DIDs", read_io_control);
    // A security level is level 1 or one of the levels the ECU has.
    auto check_level = [&](uint8_t level, const std::string& at) {
        const bool known =
            level <= 1 || std::any_of(c.security_levels.begin(), c.security_levels.end(),
                                      [&](const SecurityLevel& l) { return l.level == level; });
        if (!known)
            throw Bad(at + ": level " + hex(level) + " is not in security_levels");
    };
    auto check_levels = [&](const auto& list, const char* name) {
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string at = r.at(name) + "/" + std::to_string(i) + "/";
            check_level(list[i].read_security, at + "read_security");
            check_level(list[i].write_security, at + "write_security");
        }
    };
    check_levels(c.dids, "dids");
    c.memory =
        read_list<MemoryRegion>(r, "memory", kMaxMemoryRegions, "regions", read_memory_region);
    check_levels(c.memory, "memory");
    for (size_t i = 0; i < c.memory.size(); ++i) {
        const std::string at = r.at("memory") + "/" + std::to_string(i);
        const MemoryRegion& m = c.memory[i];
        for (size_t k = 0; k < i; ++k) {
            const MemoryRegion& o = c.memory[k];
            if (m.start < uint64_t{o.start} + o.data.size() &&
                o.start < uint64_t{m.start} + m.data.size())
                throw Bad(at + ": overlaps " + r.at("memory") + "/" + std::to_string(k));
        }
    }
    for (size_t i = 0; i < c.io_controls.size(); ++i) {
        check_level(c.io_controls[i].security,
                    r.at("io_controls") + "/" + std::to_string(i) + "/security");
        for (size_t k = 0; k < i; ++k) {
            if (c.io_controls[k].id == c.io_controls[i].id)
                throw Bad(r.at("io_controls") + "/" + std::to_string(i) +
                          "/id: " + hex(c.io_controls[i].id) + " is " + r.at("io_controls") + "/" +
                          std::to_string(k) + "/id too");
        }
    }
    c.routines = read_list<Routine>(r, "routines", kMaxRoutines, "routines", read_routine);
    for (size_t i = 1; i < c.routines.size(); ++i) {
        for (size_t k = 0; k < i; ++k) {
            if (c.routines[k].id == c.routines[i].id)
                throw Bad(r.at("routines") + "/" + std::to_string(i) +
                          "/id: " + hex(c.routines[i].id) + " is " + r.at("routines") + "/" +
                          std::to_string(k) + "/id too");
        }
    }
    if (r.has("obd")) {
        Reader o(r.need("obd"), r.at("obd"));
        o.only({"pids", "vin", "calibration_id", "cvn"});
        const json& pids = o.array("pids");
        for (size_t i = 0; i < pids.size(); ++i)
            c.obd_pids.push_back(static_cast<uint8_t>(
                Reader::number_of(pids[i], o.at("pids") + "/" + std::to_string(i), 0xFF)));
        c.obd_vin = o.flag("vin", false);
        c.calibration_id = o.text("calibration_id", "");
        if (c.calibration_id.size() > 16)
            throw Bad(o.at("calibration_id") + ": at most 16 characters");
        if (o.has("cvn")) {
            c.cvn = hex_bytes(o.text("cvn"), o.at("cvn"));
            if (c.cvn.size() != 4)
                throw Bad(o.at("cvn") + ": 4 bytes");
        }
    }
    return c;
}

// The ECUs' physical identifiers, each on the bus once: two ECUs answering on one identifier,
// or a request on an identifier some ECU answers on, would take each other's frames.
void refuse_colliding_ids(const std::vector<EcuConfig>& ecus) {
    struct Id {
        uint32_t id;
        bool extended;
        std::string path;
    };
    std::vector<Id> seen;
    auto take = [&seen](uint32_t id, bool extended, const std::string& path) {
        for (const Id& other : seen) {
            if (other.id == id && other.extended == extended)
                throw Bad(path + ": " + hex(id) + " is " + other.path + " too");
        }
        seen.push_back({id, extended, path});
    };
    for (size_t i = 0; i < ecus.size(); ++i) {
        const std::string at = "/ecus/" + std::to_string(i);
        take(ecus[i].response_id, ecus[i].extended, at + "/response_id");
    }
    for (size_t i = 0; i < ecus.size(); ++i) {
        const std::string at = "/ecus/" + std::to_string(i);
        take(ecus[i].request_id, ecus[i].extended, at + "/request_id");
    }
}

VehicleConfig read_vehicle(const json& j) {
    Reader r(j, "");
    r.only({"vin", "can", "ecus", "kline"});
    VehicleConfig v;
    v.vin = r.text("vin", v.vin);
    if (v.vin.size() != 17)
        throw Bad("/vin: 17 characters");
    if (r.has("can")) {
        Reader c(r.need("can"), "/can");
        c.only({"bit_rate"});
        v.can_bit_rate = static_cast<uint32_t>(c.number("bit_rate", 1000000, v.can_bit_rate));
        if (v.can_bit_rate != 125000 && v.can_bit_rate != 250000 && v.can_bit_rate != 500000 &&
            v.can_bit_rate != 1000000)
            throw Bad("/can/bit_rate: 125000, 250000, 500000 or 1000000");
    }
    const json& ecus = r.array("ecus");
    size_t memory_bytes = 0;
    for (size_t i = 0; i < ecus.size(); ++i) {
        const std::string at = "/ecus/" + std::to_string(i);
        v.ecus.push_back(read_ecu(ecus[i], at));
        for (const MemoryRegion& m : v.ecus.back().memory)
            memory_bytes += m.data.size();
        // Every ECU's regions are held for the run: one bound for the vehicle.
        if (memory_bytes > kMaxVehicleMemoryBytes)
            throw Bad(at + "/memory: the vehicle's regions hold more than " +
                      std::to_string(kMaxVehicleMemoryBytes) + " bytes");
    }
    refuse_colliding_ids(v.ecus);
    if (r.has("kline")) {
        Reader k(r.need("kline"), "/kline");
        k.only({"address", "ecu_address", "dtcs"});
        v.kline.address = static_cast<uint8_t>(k.number("address", 0xFF, v.kline.address));
        v.kline.ecu_address =
            static_cast<uint8_t>(k.number("ecu_address", 0xFF, v.kline.ecu_address));
        v.kline.dtcs = read_dtcs(k, "dtcs");
    }
    return v;
}

} // namespace

bool parse_vehicle_json(const std::string& text, VehicleConfig* out, std::string* error) {
    json j;
    try {
        j = json::parse(text);
    } catch (const json::parse_error& e) {
        // The library counts bytes (to the end of the token at fault); people count lines
        // and columns.
        const size_t at = e.byte == 0 ? 0 : std::min<size_t>(e.byte - 1, text.size());
        size_t line = 1;
        size_t column = 1;
        for (size_t i = 0; i < at; ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        std::string why = e.what();
        const size_t colon = why.rfind(": ");
        if (colon != std::string::npos)
            why = why.substr(colon + 2);
        *error = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + why;
        return false;
    } catch (const json::exception& e) {
        // A number beyond what the library holds, and the like.
        const std::string why = e.what();
        const size_t bracket = why.find("] ");
        *error = bracket == std::string::npos ? why : why.substr(bracket + 2);
        return false;
    }
    try {
        *out = read_vehicle(j);
        return true;
    } catch (const Bad& e) {
        *error = e.what();
        return false;
    }
}

bool load_vehicle_file(const std::string& path, VehicleConfig* out, std::string* error) {
    // Only a regular file: a FIFO would block the start, a device would never end.
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st) || std::filesystem::is_directory(st)) {
        *error = "cannot read " + path;
        return false;
    }
    if (!std::filesystem::is_regular_file(st)) {
        *error = path + ": not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    // The limit holds while reading, whatever the file grows to meanwhile.
    constexpr size_t kMaxSize = 16u << 20;
    std::string text;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        if (text.size() + static_cast<size_t>(in.gcount()) > kMaxSize) {
            *error = path + ": larger than 16 MiB";
            return false;
        }
        text.append(chunk, static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) {
        *error = "cannot read " + path;
        return false;
    }
    if (!parse_vehicle_json(text, out, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

VehicleConfig default_vehicle_config() {
    // Read once: every device of a test run starts from it.
    static const VehicleConfig built_in = [] {
        VehicleConfig v;
        std::string error;
        if (!parse_vehicle_json(default_vehicle_json(), &v, &error))
            throw std::logic_error("the built-in vehicle is bad: " + error);
        return v;
    }();
    return built_in;
}

} // namespace sim
