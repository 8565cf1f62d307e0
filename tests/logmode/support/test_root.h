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

// Sets TAVJ2534_ROOT (Linux); nothing on Windows. Returns a fresh temporary folder or empty.
std::string MakeTestRootFolder();
void SetRootEnvironment(const std::string& folder);

} // namespace testnet
