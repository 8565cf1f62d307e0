// The installer signature check against installers signed at build time with a fresh test root
// (make_signed_installers.sh): only a valid signature whose chain passes the Authenticode policy
// and whose signer is listed is trusted.
#include "logmode/win32/signature_check.h"

#include "os/wine_path.h"

#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>

namespace logmode::win32 {
namespace {

std::string SigningFile(const std::string& name) {
    return os::wine_path(std::string(TAV_SIGNING_DIR) + "/" + name);
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    return text;
}

std::string Lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

class SignatureCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::ifstream in(SigningFile("ca.der"), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        store_ =
            CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "ROOT");
        ASSERT_NE(store_, nullptr);
        ASSERT_TRUE(CertAddEncodedCertificateToStore(
            store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(bytes.data()),
            static_cast<DWORD>(bytes.size()), CERT_STORE_ADD_REPLACE_EXISTING, &root_));
        // The chain engine opens the store itself: what we added must be in the registry.
        ASSERT_TRUE(CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr));
    }
    static void TearDownTestSuite() {
        if (root_ != nullptr) {
            CertDeleteCertificateFromStore(root_); // frees the context too
            root_ = nullptr;
        }
        if (store_ != nullptr) {
            CertCloseStore(store_, 0);
            store_ = nullptr;
        }
    }
    static HCERTSTORE store_;
    static PCCERT_CONTEXT root_;
};
HCERTSTORE SignatureCheckTest::store_ = nullptr;
PCCERT_CONTEXT SignatureCheckTest::root_ = nullptr;

TEST_F(SignatureCheckTest, OnlyAListedSignerWithATrustedChainPasses) {
    const std::string trusted = ReadText(SigningFile("trusted.sha1"));
    const std::string other = ReadText(SigningFile("other.sha1"));
    const std::string foreign = ReadText(SigningFile("foreign.sha1"));
    ASSERT_EQ(trusted.size(), 40u);
    ASSERT_EQ(other.size(), 40u);
    ASSERT_EQ(foreign.size(), 40u);

    struct Case {
        const char* file;
        std::vector<std::string> signers;
        SignatureVerdict expected;
    };
    const Case cases[] = {
        {"trusted.exe", {trusted}, SignatureVerdict::Trusted},
        {"trusted.exe", {Lower(trusted)}, SignatureVerdict::Trusted},
        {"trusted.exe", {other, trusted}, SignatureVerdict::Trusted},
        {"trusted.exe", {}, SignatureVerdict::NoSigners},
        {"trusted.exe", {other}, SignatureVerdict::UnknownSigner},
        {"other.exe", {trusted}, SignatureVerdict::UnknownSigner},
        // Listed, but its root is not trusted: the chain policy refuses it.
        {"foreign.exe", {foreign}, SignatureVerdict::ChainRejected},
        {"unsigned.exe", {trusted}, SignatureVerdict::NotSigned},
        {"tampered.exe", {trusted}, SignatureVerdict::Rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " with " + std::to_string(c.signers.size()) +
                     " signer(s)");
        const SignatureCheck check = CheckInstallerSignature(SigningFile(c.file), c.signers);
        EXPECT_EQ(check.verdict, c.expected) << SignatureVerdictText(check);
    }
}

TEST_F(SignatureCheckTest, AnUnknownSignerIsNamedByItsThumbprint) {
    const std::string trusted = ReadText(SigningFile("trusted.sha1"));
    const SignatureCheck check = CheckInstallerSignature(SigningFile("other.exe"), {trusted});
    EXPECT_EQ(check.verdict, SignatureVerdict::UnknownSigner);
    EXPECT_EQ(check.thumbprint, ReadText(SigningFile("other.sha1")));
    EXPECT_NE(SignatureVerdictText(check).find(check.thumbprint), std::string::npos);
}

TEST_F(SignatureCheckTest, AMissingFileIsNotTrusted) {
    const std::string trusted = ReadText(SigningFile("trusted.sha1"));
    const SignatureCheck check =
        CheckInstallerSignature(SigningFile("no-such-installer.exe"), {trusted});
    EXPECT_NE(check.verdict, SignatureVerdict::Trusted);
}

} // namespace
} // namespace logmode::win32
