// A fresh C:\DEDERIZAVOD for each test. On Linux every test gets its own TAVJ2534_ROOT in the
// temporary folder; under Wine it is the prefix's C:\DEDERIZAVOD, emptied before and after
// (those tests are SERIAL).
#pragma once

#include <string>

namespace testnet {

class ScopedTestRoot {
public:
    ScopedTestRoot();
    ~ScopedTestRoot();
    ScopedTestRoot(const ScopedTestRoot&) = delete;
    ScopedTestRoot& operator=(const ScopedTestRoot&) = delete;

    // Native path of a Windows path inside the root.
    static std::string Native(const std::string& windows_path);
    // Writes a file (Windows path), creating its folders.
    static void WriteFile(const std::string& windows_path, const std::string& content);
    static std::string ReadFile(const std::string& windows_path);
    static bool Exists(const std::string& windows_path);
    static void RemoveTree(const std::string& windows_path);

private:
    std::string temp_; // Linux: the root folder of this test
};

// The update server and trusted signers where the tool reads them: the installer's HKLM key
// (32-bit view) on Windows, section UPDATE of RERUDU32.ini on Linux. server nullptr: not set.
void WriteUpdateTrust(const char* server, const std::string& signers);
// Removes them (the HKLM key on Windows; on Linux they go with the root folder).
void ClearUpdateTrust();
// True where they are read from RERUDU32.ini.
extern const bool kUpdateTrustInIni;

// Sets TAVJ2534_ROOT (Linux); nothing on Windows. Returns a fresh temporary folder or empty.
std::string MakeTestRootFolder();
void SetRootEnvironment(const std::string& folder);

} // namespace testnet
