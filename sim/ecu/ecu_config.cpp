#include "sim/ecu/ecu_config.h"

#include <array>

namespace sim {

uint32_t security_key(uint32_t seed, uint32_t constant) {
    const uint32_t x = seed ^ constant;
    return ((x << 5) | (x >> 27)) + constant;
}

uint32_t crc32_ieee(const uint8_t* data, size_t len, uint32_t crc) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < len; ++i)
        crc = table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

std::vector<uint8_t> flashed_version(uint32_t crc, size_t length) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::vector<uint8_t> out(length == 0 ? 8 : length, '0');
    for (size_t i = 0; i < out.size() && i < 8; ++i)
        out[out.size() - 1 - i] = static_cast<uint8_t>(kDigits[(crc >> (4 * i)) & 0x0F]);
    return out;
}

} // namespace sim
