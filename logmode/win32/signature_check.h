// The code-signature check of a downloaded installer: the platform's trust verification, the
// Authenticode policy on the signer's chain, and the signer's thumbprint in the trusted list.
#pragma once

#include "logmode/win32/installer_start.h"

#include <string>
#include <vector>

namespace logmode::win32 {

enum class SignatureVerdict {
    Trusted,       // signed, chain accepted, signer in the list: may be started
    NoSigners,     // the trusted list is empty: nothing may be started
    NotSigned,     // the file carries no signature
    Rejected,      // the trust verification refused the file (bad digest, broken signature)
    ChainRejected, // the signer's chain fails the Authenticode policy (untrusted root, expired)
    UnknownSigner, // a valid signature by a signer that is not in the list
    Unreadable,    // the signer's certificate could not be read
    NotHeld,       // the file could not be opened and held for the check
};

struct SignatureCheck {
    SignatureVerdict verdict = SignatureVerdict::Unreadable;
    long status = 0;        // WinVerifyTrust's or the chain policy's error code, 0 if none
    std::string thumbprint; // the signer's SHA-1 thumbprint (upper case) when it was read
};

// trusted: SHA-1 thumbprints, 40 hexadecimal characters each (compared without regard to case).
// The check reads the held file through its handle.
SignatureCheck CheckInstallerSignature(const HeldInstaller& installer,
                                       const std::vector<std::string>& trusted);
// Holds the file for the check alone.
SignatureCheck CheckInstallerSignature(const std::string& path,
                                       const std::vector<std::string>& trusted);

// One line for the user; holds no secret.
std::string SignatureVerdictText(const SignatureCheck& check);

} // namespace logmode::win32
