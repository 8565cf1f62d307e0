#include "logmode/sha1.h"

#include "os/file.h"

#include <cstdio>

namespace logmode {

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
    char block[1024];
    for (;;) {
        const long got = file.read(block, sizeof block);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        sha.update(block, static_cast<size_t>(got));
    }
    Sha1Digest digest;
    if (!sha.finish(&digest)) {
        return false;
    }
    *hex = DigestHex(digest);
    return true;
}

} // namespace logmode
