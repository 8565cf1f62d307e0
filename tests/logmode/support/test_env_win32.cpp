#include "tests/logmode/support/test_root.h"

#include "logmode/settings.h"

#include <windows.h>

namespace testnet {

// Under Wine the tests use the prefix's own C:\ drive.
std::string MakeTestRootFolder() {
    return {};
}

void SetRootEnvironment(const std::string&) {}

const bool kUpdateTrustInIni = false;

namespace {

void SetValue(HKEY key, const wchar_t* name, const std::string& text) {
    const std::wstring wide(text.begin(), text.end()); // test values are ASCII
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                   static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

} // namespace

void WriteUpdateTrust(const char* server, const std::string& signers) {
    ClearUpdateTrust();
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, logmode::kUpdateTrustKey, 0, nullptr, 0,
                        KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    if (server != nullptr) {
        SetValue(key, L"SERVER", server);
    }
    SetValue(key, L"SIGNERS", signers);
    RegCloseKey(key);
}

void ClearUpdateTrust() {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, logmode::kUpdateTrustKey, KEY_WOW64_32KEY, 0);
}

} // namespace testnet
