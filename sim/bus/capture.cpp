#include "sim/bus/capture.h"

#include "os/stdio.h"
#include "sim/bus/candump.h"
#include "sim/message/message.h"

namespace sim {

namespace {

constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterfaceDescription = 1;
constexpr uint32_t kEnhancedPacket = 6;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint16_t kLinkTypeSocketCan = 227;
constexpr uint16_t kOptionTsResol = 9;
constexpr uint32_t kCanEffFlag = 0x80000000u;
constexpr size_t kSocketCanFrame = 16; // struct can_frame: header and 8 data bytes

// A block: type, total length, body (padded to 4 bytes), total length again.
Bytes block(uint32_t type, Bytes body) {
    while (body.size() % 4 != 0)
        body.push_back(0);
    const auto total = static_cast<uint32_t>(body.size() + 12);
    Bytes b;
    b.reserve(total);
    append_u32(b, type);
    append_u32(b, total);
    b.insert(b.end(), body.begin(), body.end());
    append_u32(b, total);
    return b;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

Bytes pcapng_start() {
    Bytes shb;
    append_u32(shb, kByteOrderMagic);
    append_u16(shb, 1); // version 1.0
    append_u16(shb, 0);
    append_u32(shb, 0xFFFFFFFFu); // section length unknown (64 bits of ones)
    append_u32(shb, 0xFFFFFFFFu);
    Bytes idb;
    append_u16(idb, kLinkTypeSocketCan);
    append_u16(idb, 0);
    append_u32(idb, 0); // no snap length limit
    append_u16(idb, kOptionTsResol);
    append_u16(idb, 1);
    idb.insert(idb.end(), {9, 0, 0, 0}); // 10^-9 s, padded
    append_u32(idb, 0);                  // end of options
    Bytes out = block(kSectionHeader, shb);
    const Bytes i = block(kInterfaceDescription, idb);
    out.insert(out.end(), i.begin(), i.end());
    return out;
}

Bytes pcapng_frame(const CanFrame& frame, uint64_t unix_ns) {
    const uint8_t dlc = frame.dlc > 8 ? 8 : frame.dlc;
    Bytes epb;
    append_u32(epb, 0); // interface 0
    append_u32(epb, static_cast<uint32_t>(unix_ns >> 32));
    append_u32(epb, static_cast<uint32_t>(unix_ns));
    append_u32(epb, kSocketCanFrame);
    append_u32(epb, kSocketCanFrame);
    const uint32_t id = frame.extended ? (frame.id & 0x1FFFFFFFu) | kCanEffFlag : frame.id & 0x7FFu;
    append_be(epb, id, 4); // the SocketCAN header's identifier is in network byte order
    epb.insert(epb.end(), {dlc, 0, 0, 0});
    epb.insert(epb.end(), frame.data, frame.data + 8);
    for (uint8_t i = dlc; i < 8; ++i)
        epb[epb.size() - 8 + i] = 0;
    return block(kEnhancedPacket, epb);
}

std::unique_ptr<Capture> Capture::open(const std::string& path, std::string* why) {
    if (path == "-") {
        os::set_stdout_binary();
        std::unique_ptr<Capture> c(new Capture(stdout, false, Format::Pcapng));
        return c;
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        *why = "cannot create the capture file " + path;
        return nullptr;
    }
    const Format format = ends_with(path, ".log") ? Format::CandumpLog : Format::Pcapng;
    return std::unique_ptr<Capture>(new Capture(f, true, format));
}

Capture::Capture(std::FILE* file, bool owned, Format format)
    : file_(file), owned_(owned), format_(format) {
    if (format_ == Format::Pcapng) {
        const Bytes start = pcapng_start();
        put(start.data(), start.size());
    }
}

Capture::~Capture() {
    if (owned_)
        std::fclose(file_);
}

bool Capture::put(const void* data, size_t size) {
    if (failed_)
        return false;
    // One write and a flush per frame: a reader sees whole blocks only.
    failed_ = std::fwrite(data, 1, size, file_) != size || std::fflush(file_) != 0;
    return !failed_;
}

bool Capture::write(const CanFrame& frame, uint64_t unix_ns) {
    if (format_ == Format::CandumpLog) {
        const std::string line = candump_line(frame, unix_ns);
        return put(line.data(), line.size());
    }
    const Bytes b = pcapng_frame(frame, unix_ns);
    return put(b.data(), b.size());
}

} // namespace sim
