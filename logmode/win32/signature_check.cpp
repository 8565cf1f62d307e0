// Installer signature check: WinVerifyTrust, then the Authenticode chain policy (Wine accepts a
// chain to an untrusted root in WinVerifyTrust; the policy check rejects it everywhere), then
// the signer's thumbprint against the trusted list.
#include "logmode/win32/signature_check.h"

#include "logmode/settings.h"

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cctype>
#include <cstdio>

namespace logmode::win32 {

namespace {

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

bool Thumbprint(PCCERT_CONTEXT cert, std::string* hex) {
    BYTE hash[20];
    DWORD size = sizeof hash;
    if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size) ||
        size != sizeof hash) {
        return false;
    }
    hex->clear();
    char two[3];
    for (BYTE b : hash) {
        std::snprintf(two, sizeof two, "%02X", b);
        hex->append(two, 2);
    }
    return true;
}

// Inspects the verified signature held by state: the chain policy and the signer's thumbprint.
void InspectSigner(HANDLE state, const std::vector<std::string>& trusted, SignatureCheck* check) {
    CRYPT_PROVIDER_DATA* data = WTHelperProvDataFromStateData(state);
    CRYPT_PROVIDER_SGNR* signer =
        data != nullptr ? WTHelperGetProvSignerFromChain(data, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* cert =
        signer != nullptr ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (signer == nullptr || cert == nullptr || cert->pCert == nullptr ||
        signer->pChainContext == nullptr) {
        check->verdict = SignatureVerdict::Unreadable;
        return;
    }

    AUTHENTICODE_EXTRA_CERT_CHAIN_POLICY_PARA extra = {};
    extra.cbSize = sizeof extra;
    CERT_CHAIN_POLICY_PARA para = {};
    para.cbSize = sizeof para;
    para.pvExtraPolicyPara = &extra;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, signer->pChainContext,
                                          &para, &status) ||
        status.dwError != 0) {
        check->verdict = SignatureVerdict::ChainRejected;
        check->status = static_cast<long>(status.dwError);
        return;
    }

    if (!Thumbprint(cert->pCert, &check->thumbprint)) {
        check->verdict = SignatureVerdict::Unreadable;
        return;
    }
    check->verdict = SignatureVerdict::UnknownSigner;
    for (const std::string& t : trusted) {
        if (Upper(t) == check->thumbprint) {
            check->verdict = SignatureVerdict::Trusted;
            break;
        }
    }
}

} // namespace

SignatureCheck CheckInstallerSignature(const HeldInstaller& installer,
                                       const std::vector<std::string>& trusted) {
    SignatureCheck check;
    if (trusted.empty()) {
        check.verdict = SignatureVerdict::NoSigners;
        return check;
    }
    if (!installer.held()) {
        check.verdict = SignatureVerdict::NotHeld;
        check.status = static_cast<long>(installer.open_error());
        return check;
    }

    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = installer.wide_path().c_str();
    // The held handle, not the name: the bytes checked are the bytes that will run.
    file.hFile = static_cast<HANDLE>(installer.handle());

    WINTRUST_DATA trust = {};
    trust.cbStruct = sizeof trust;
    trust.dwUIChoice = WTD_UI_NONE;
    trust.fdwRevocationChecks = WTD_REVOKE_NONE;
    trust.dwUnionChoice = WTD_CHOICE_FILE;
    trust.pFile = &file;
    trust.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);
    if (result == 0) {
        InspectSigner(trust.hWVTStateData, trusted, &check);
    } else {
        check.status = result;
        check.verdict = result == static_cast<LONG>(TRUST_E_NOSIGNATURE) ||
                                result == static_cast<LONG>(TRUST_E_SUBJECT_FORM_UNKNOWN)
                            ? SignatureVerdict::NotSigned
                            : SignatureVerdict::Rejected;
    }

    trust.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);
    return check;
}

SignatureCheck CheckInstallerSignature(const std::string& path,
                                       const std::vector<std::string>& trusted) {
    const HeldInstaller installer(path);
    return CheckInstallerSignature(installer, trusted);
}

std::string SignatureVerdictText(const SignatureCheck& check) {
    char code[32];
    std::snprintf(code, sizeof code, " (0x%08lX)", static_cast<unsigned long>(check.status));
    const std::string suffix = check.status != 0 ? code : "";
    switch (check.verdict) {
    case SignatureVerdict::Trusted:
        return "The installer's signature is trusted.";
    case SignatureVerdict::NoSigners:
        return std::string("The installer was not started: no trusted signer is set (SIGNERS in ") +
               kUpdateTrustPlace + ").";
    case SignatureVerdict::NotSigned:
        return "The installer was not started: it is not signed" + suffix + ".";
    case SignatureVerdict::Rejected:
        return "The installer was not started: its signature is not valid" + suffix + ".";
    case SignatureVerdict::ChainRejected:
        return "The installer was not started: its signer's certificate is not trusted" + suffix +
               ".";
    case SignatureVerdict::UnknownSigner:
        return "The installer was not started: its signer " + check.thumbprint +
               " is not a trusted signer.";
    case SignatureVerdict::NotHeld:
        return "The installer was not started: it could not be opened for the check" + suffix + ".";
    case SignatureVerdict::Unreadable:
        break;
    }
    return "The installer was not started: its signer could not be read.";
}

} // namespace logmode::win32
