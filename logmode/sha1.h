// SHA-1 (FIPS 180-4). One backend per platform: OpenSSL on Linux (sha1_openssl.cpp), bcrypt on
// Windows (win32/sha1_bcrypt.cpp). FileDigestHex (file_digest.cpp) is portable on top of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace logmode {

using Sha1Digest = std::array<uint8_t, 20>;

class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;

    // False when the platform could not set up the hash; update/finish then fail too.
    bool ok() const;
    void update(const void* data, size_t size);
    // The digest of everything given to update(); false when the hash failed. The object is
    // used up afterwards.
    bool finish(Sha1Digest* digest);

private:
    struct Impl;
    Impl* impl_;
};

// 40 upper-case hexadecimal characters, two per byte ("%02X").
std::string DigestHex(const Sha1Digest& digest);

// Digest of a whole file (Windows path), read in blocks of 256 KiB, as DigestHex.
// False when the file cannot be read.
bool FileDigestHex(const std::string& path, std::string* hex);

} // namespace logmode
