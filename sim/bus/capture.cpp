#include "sim/bus/capture.h"

#include "link/le_bytes.h"
#include "os/stdio.h"
#include "sim/bus/candump.h"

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

void put_u16(CaptureBytes& b, uint16_t v) {
    uint8_t p[2];
    tavlink::WriteU16(p, v);
    b.insert(b.end(), p, p + 2);
}

void put_u32(CaptureBytes& b, uint32_t v) {
    uint8_t p[4];
    tavlink::WriteU32(p, v);
    b.insert(b.end(), p, p + 4);
}

// A block: type, total length, body (padded to 4 bytes), total length again.
CaptureBytes block(uint32_t type, CaptureBytes body) {
    while (body.size() % 4 != 0)
        body.push_back(0);
    const auto total = static_cast<uint32_t>(body.size() + 12);
    CaptureBytes b;
    b.reserve(total);
    put_u32(b, type);
    put_u32(b, total);
    b.insert(b.end(), body.begin(), body.end());
    put_u32(b, total);
    return b;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

CaptureBytes pcapng_start() {
    CaptureBytes shb;
    put_u32(shb, kByteOrderMagic);
    put_u16(shb, 1); // version 1.0
    put_u16(shb, 0);
    put_u32(shb, 0xFFFFFFFFu); // section length unknown (64 bits of ones)
    put_u32(shb, 0xFFFFFFFFu);
    CaptureBytes idb;
    put_u16(idb, kLinkTypeSocketCan);
    put_u16(idb, 0);
    put_u32(idb, 0); // no snap length limit
    put_u16(idb, kOptionTsResol);
    put_u16(idb, 1);
    idb.insert(idb.end(), {9, 0, 0, 0}); // 10^-9 s, padded
    put_u32(idb, 0);                     // end of options
    CaptureBytes out = block(kSectionHeader, shb);
    const CaptureBytes i = block(kInterfaceDescription, idb);
    out.insert(out.end(), i.begin(), i.end());
    return out;
}

CaptureBytes pcapng_frame(const CanFrame& frame, uint64_t unix_ns) {
    const uint8_t dlc = frame.dlc > 8 ? 8 : frame.dlc;
    CaptureBytes epb;
    put_u32(epb, 0); // interface 0
    put_u32(epb, static_cast<uint32_t>(unix_ns >> 32));
    put_u32(epb, static_cast<uint32_t>(unix_ns));
    put_u32(epb, kSocketCanFrame);
    put_u32(epb, kSocketCanFrame);
    const uint32_t id = frame.extended ? (frame.id & 0x1FFFFFFFu) | kCanEffFlag : frame.id & 0x7FFu;
    // The SocketCAN header's identifier is in network byte order.
    epb.insert(epb.end(), {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                           static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)});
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
        const CaptureBytes start = pcapng_start();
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
    const CaptureBytes b = pcapng_frame(frame, unix_ns);
    return put(b.data(), b.size());
}

} // namespace sim
