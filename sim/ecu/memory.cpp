// ReadMemoryByAddress and WriteMemoryByAddress on the memory regions of the vehicle file, and
// the address-and-size form they share with the transfers.
#include "sim/ecu/diag_server.h"

#include <algorithm>

namespace sim {

namespace {

// The longest ISO 15765 message: the data of a read answer is one byte less.
constexpr size_t kMaxMessage = 4095;

} // namespace

DiagServer::AddressAndSize DiagServer::address_and_size(const Bytes& req, size_t at) {
    AddressAndSize m;
    if (req.size() <= at) {
        m.nrc = kNrcIncorrectLength;
        return m;
    }
    const size_t size_len = req[at] >> 4;
    const size_t address_len = req[at] & 0x0F;
    m.end = at + 1 + address_len + size_len;
    if (size_len < 1 || size_len > 4 || address_len < 1 || address_len > 4)
        m.nrc = kNrcRequestOutOfRange;
    else if (req.size() < m.end)
        m.nrc = kNrcIncorrectLength;
    if (m.nrc != 0)
        return m;
    m.address = read_be(req.data() + at + 1, address_len);
    m.size = read_be(req.data() + at + 1 + address_len, size_len);
    return m;
}

MemoryRegion* DiagServer::region_for(uint64_t address, uint64_t size) {
    for (MemoryRegion& r : config_.memory) {
        if (address >= r.start && address + size <= uint64_t{r.start} + r.data.size())
            return &r;
    }
    return nullptr;
}

Bytes DiagServer::read_memory(const Bytes& req) {
    const AddressAndSize m = address_and_size(req, 1);
    if (m.nrc != 0)
        return negative(0x23, m.nrc);
    if (req.size() != m.end)
        return negative(0x23, kNrcIncorrectLength);
    // Nothing, more than an answer holds, or not all of it in one region readable now.
    const MemoryRegion* r = region_for(m.address, m.size);
    if (m.size == 0 || m.size > kMaxMessage - 1 || !r || !in_sessions(r->read_sessions, session_))
        return negative(0x23, kNrcRequestOutOfRange);
    if (!level_unlocked(r->read_security))
        return negative(0x23, kNrcSecurityAccessDenied);
    Bytes out = {0x63};
    const auto from = r->data.begin() + static_cast<std::ptrdiff_t>(m.address - r->start);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(m.size));
    return out;
}

Bytes DiagServer::write_memory(const Bytes& req) {
    const AddressAndSize m = address_and_size(req, 1);
    if (m.nrc != 0)
        return negative(0x3D, m.nrc);
    if (req.size() - m.end != m.size)
        return negative(0x3D, kNrcIncorrectLength);
    MemoryRegion* r = region_for(m.address, m.size);
    if (m.size == 0 || !r || !r->writable || !in_sessions(r->write_sessions, session_))
        return negative(0x3D, kNrcRequestOutOfRange);
    if (!level_unlocked(r->write_security))
        return negative(0x3D, kNrcSecurityAccessDenied);
    const auto end = static_cast<std::ptrdiff_t>(m.end);
    std::copy(req.begin() + end, req.end(),
              r->data.begin() + static_cast<std::ptrdiff_t>(m.address - r->start));
    // The answer echoes the format, the address and the size.
    Bytes out = {0x7D};
    out.insert(out.end(), req.begin() + 1, req.begin() + end);
    return out;
}

} // namespace sim
