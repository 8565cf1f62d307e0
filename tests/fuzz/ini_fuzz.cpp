// libFuzzer target of the INI reader and writer: the settings files are anybody's to edit, so
// their content is outside input. Each input becomes the content of RERUDU32.ini and of the
// proxy file under a temporary root; the library's and the tool's settings are read from it,
// then one key is written and read back.
//
// Input: which key to write (1 byte), what to write (1), then the file's content.
#include "logmode/settings.h"
#include "os/file.h"
#include "os/ini.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

constexpr char kPath[] = "C:\\DEDERIZAVOD\\RERUDU32.ini";

struct Key {
    const char* section;
    const char* key;
};

// The keys the programs use, and two that differ from them only in case.
constexpr Key kKeys[] = {
    {"LOG", "SET"},  {"UPDATE", "SERVER"}, {"UPDATE", "SIGNERS"},
    {"PROXY", "IP"}, {"PROXY", "PW"},      {"log", "Other"},
};
constexpr std::size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

constexpr const char* kValues[] = {"1", "0", "update.example", "A1B2", "x y"};
constexpr std::size_t kValueCount = sizeof kValues / sizeof kValues[0];

std::string g_root;

// A temporary root for the whole run, made before anything reads paths, gone at exit.
void MakeRoot() {
    static const bool made = [] {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        std::string pattern = (ec ? std::filesystem::path("/tmp") : base).string();
        pattern += "/tav-ini-fuzz-XXXXXX";
        Check(mkdtemp(pattern.data()) != nullptr);
        Check(setenv("TAVJ2534_ROOT", pattern.c_str(), 1) == 0);
        std::filesystem::create_directories(pattern + "/drive_c/DEDERIZAVOD", ec);
        Check(!ec);
        g_root = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(g_root, ignored);
        });
        return true;
    }();
    (void)made;
}

std::string Read(const Key& k) {
    return os::ini_read_string(kPath, k.section, k.key, "<none>");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    MakeRoot();
    const std::size_t target = data[0] % kKeyCount;
    const uint8_t op = data[1];
    const std::string content(reinterpret_cast<const char*>(data + 2), size - 2);
    Check(os::write_file(kPath, content));
    Check(os::write_file(logmode::ProxyFilePath().c_str(), content));

    std::string before[kKeyCount];
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        before[i] = Read(kKeys[i]);
        // A value is one line of the file.
        Check(before[i].find('\n') == std::string::npos);
        Check(before[i] == "<none>" || before[i].size() <= content.size());
        (void)os::ini_read_int(kPath, kKeys[i].section, kKeys[i].key, -7);
    }
    (void)logmode::ReadLogSwitch();
    Check(logmode::ReadUpdateServer().size() <= 1024);
    for (const std::string& s : logmode::ReadTrustedSigners().thumbprints) {
        Check(s.size() == 40 && s.find_first_not_of("0123456789ABCDEF") == std::string::npos);
    }
    const logmode::ProxySettings proxy = logmode::ReadProxySettings();
    Check(proxy.host.size() <= 1024 && proxy.password.size() <= 1024);

    const Key& k = kKeys[target];
    if (op < 0xF0) {
        // A plain value written is the value read back, and no other key changes.
        const char* value = kValues[op % kValueCount];
        Check(os::ini_write_string(kPath, k.section, k.key, value));
        Check(Read(k) == value);
        for (std::size_t i = 0; i < kKeyCount; ++i) {
            if (i != target) { // the pairs of the table differ even without regard to case
                Check(Read(kKeys[i]) == before[i]);
            }
        }
    } else if (op < 0xF8) {
        // Deleting a key, or a section: the file is writable, so the write succeeds.
        Check(os::ini_write_string(kPath, k.section, k.key, nullptr));
    } else {
        Check(os::ini_write_string(kPath, k.section, nullptr, nullptr));
    }
    return 0;
}
