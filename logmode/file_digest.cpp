#include "logmode/sha1.h"

#include "os/file.h"

#include <cstdio>
#include <vector>

namespace logmode {
namespace {

constexpr size_t kDigestBlock = 262144;

} // namespace

std::string DigestHex(const Sha1Digest& digest) {
    std::string hex;
    for (uint8_t byte : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", byte);
        hex += two;
    }
    return hex;
}

bool FileDigestHex(const std::string& path, std::string* hex) {
    os::File file;
    if (!file.open_read(path.c_str())) {
        return false;
    }
    Sha1 sha;
    // Large reads: the digest of a 100 MB installer is bound by the disk, not by calls.
    std::vector<char> block(kDigestBlock);
    for (;;) {
        const long got = file.read(block.data(), block.size());
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        sha.update(block.data(), static_cast<size_t>(got));
    }
    Sha1Digest digest;
    if (!sha.finish(&digest)) {
        return false;
    }
    *hex = DigestHex(digest);
    return true;
}

} // namespace logmode
