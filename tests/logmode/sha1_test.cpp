#include "logmode/sha1.h"

#include "tests/logmode/support/test_root.h"

#include <gtest/gtest.h>

namespace {

std::string Hex(const std::string& data) {
    logmode::Sha1 sha;
    EXPECT_TRUE(sha.ok());
    // Fed in uneven pieces, so that the backend's buffering is part of the test.
    for (size_t at = 0; at < data.size();) {
        const size_t piece = std::min<size_t>(data.size() - at, 1 + at % 97);
        sha.update(data.data() + at, piece);
        at += piece;
    }
    logmode::Sha1Digest digest;
    EXPECT_TRUE(sha.finish(&digest));
    return logmode::DigestHex(digest);
}

TEST(Sha1Test, FipsVectors) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(c.message), c.digest) << c.message.size();
    }
}

TEST(Sha1Test, FileDigestOfAFileAndOfNoFile) {
    testnet::ScopedTestRoot root;
    const std::string path = "C:\\DEDERIZAVOD\\digest.bin";
    std::string content;
    for (int i = 0; i < 5000; ++i) {
        content += static_cast<char>(i * 7);
    }
    testnet::ScopedTestRoot::WriteFile(path, content);
    std::string hex;
    ASSERT_TRUE(logmode::FileDigestHex(path, &hex));
    EXPECT_EQ(hex, Hex(content));
    testnet::ScopedTestRoot::WriteFile(path, "abc");
    ASSERT_TRUE(logmode::FileDigestHex(path, &hex));
    EXPECT_EQ(hex, "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_FALSE(logmode::FileDigestHex("C:\\DEDERIZAVOD\\missing.bin", &hex));
}

} // namespace
