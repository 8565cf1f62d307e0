// Windows: the update server and the signers come only from the key that the installer writes
// under HKLM, never from C:\DEDERIZAVOD, which every user can write: whoever could change them
// could make the next administrator's Update start a program of their choosing.
#include "logmode/settings.h"
#include "logmode/update_flow.h"

#include <windows.h>

namespace logmode {

const char kUpdateTrustPlace[] = "HKLM\\SOFTWARE\\Velmo\\TAV J2534\\Update";
const char kSetSignersHint[] =
    "The installer writes it when built with TAV_UPDATE_SIGNERS (the SHA-1 thumbprint of the "
    "certificate that signs the installers); an administrator can also set it there.";
const char kNoServerText[] = "No update server is set (SERVER in "
                             "HKLM\\SOFTWARE\\Velmo\\TAV J2534\\Update, written by the installer).";

namespace {

// A signer list of a few hundred thumbprints fits; longer values are not read at all.
constexpr DWORD kMaxValueBytes = 64 * 1024;

// A REG_SZ value of the key, in the ANSI code page like the rest of the tool's texts; empty when
// the key or the value is missing, of another type or too long.
std::string ReadValue(const wchar_t* name, size_t max_chars) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpdateTrustKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY,
                      &key) != ERROR_SUCCESS) {
        return {};
    }
    std::wstring wide(kMaxValueBytes / sizeof(wchar_t) + 1, L'\0');
    DWORD type = 0;
    DWORD bytes = kMaxValueBytes;
    const LONG status =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(wide.data()), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) {
        return {};
    }
    wide.resize(bytes / sizeof(wchar_t));
    while (!wide.empty() && wide.back() == L'\0') {
        wide.pop_back();
    }
    if (wide.size() > max_chars) {
        wide.resize(max_chars);
    }
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        return {};
    }
    std::string text(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), text.data(), n,
                        nullptr, nullptr);
    // The INI reader drops blanks around a value; an administrator's value is read the same way.
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

} // namespace

std::string ReadUpdateServer() {
    return ReadValue(L"SERVER", 1024);
}

SignerList ReadTrustedSigners() {
    return ParseSigners(ReadValue(L"SIGNERS", kMaxValueBytes));
}

} // namespace logmode
