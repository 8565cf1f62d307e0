// The shared INI write sequence replayed with the platform's own profile functions: their
// bytes are the truth that data/ini_expected.ini must hold for both backends.
#include "ini_expected_bytes.h"
#include "ini_sequence.h"
#include "support/scratch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string escaped(const std::string& s) {
    std::string out;
    for (char ch : s) {
        if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\n') {
            out += "\\n\n";
        } else {
            out += ch;
        }
    }
    return out;
}

TEST(IniProfileFunctions, SequenceGivesTheExpectedBytes) {
    ostest::Scratch dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.path("sequence.ini");
    for (const ostest::IniWrite& w : ostest::kIniSequence) {
        ASSERT_TRUE(WritePrivateProfileStringA(w.section, w.key, w.value, path.c_str()))
            << w.section << "/" << w.key << " error " << GetLastError();
    }
    // Wine keeps profile files in a cache and writes them out when they are flushed.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());
    const std::string want(reinterpret_cast<const char*>(kIniExpectedBytes),
                           sizeof kIniExpectedBytes);
    const std::string got = read_bytes(path);
    EXPECT_EQ(got, want) << "written:\n" << escaped(got) << "\nfixture:\n" << escaped(want);

    for (const ostest::IniValue& v : ostest::kIniSequenceValues) {
        char buf[256];
        const DWORD n =
            GetPrivateProfileStringA(v.section, v.key, "<none>", buf, sizeof buf, path.c_str());
        EXPECT_EQ(std::string(buf, n), v.value) << v.section << "/" << v.key;
    }
}

} // namespace
