// A test's view of C:\DEDERIZAVOD and C:\TEMP: both exist while the test runs, and whatever
// the test left there is put back as it was (on Windows they are the prefix's own folders).
#pragma once

#include "logs/logs.h"
#include "logs/scramble_key.h"
#include "os/clock.h"
#include "os/paths.h"
#include "tests/unit/logs/test_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

inline fs::path NativeOf(const std::string& windows_path) {
    return fs::path(os::native_path(windows_path));
}

inline std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string Descramble(std::string bytes, uint64_t offset) {
    XorWithScrambleKey(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size(), offset);
    return bytes;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Windows path of the daily log OpenDailyLog opens today.
inline std::string TodayLogPath() {
    const os::LocalTime t = os::local_time();
    char name[64];
    std::snprintf(name, sizeof name, "C:\\DEDERIZAVOD\\Log_%d%02d%02d.txt", t.year, t.month, t.day);
    return name;
}

class LogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = PrepareTestRoot();
        for (const char* folder : {kDailyLogFolder, "C:\\TEMP"}) {
            Saved saved;
            saved.dir = NativeOf(folder);
            saved.created = !fs::exists(saved.dir);
            fs::create_directories(saved.dir);
            for (const auto& e : fs::directory_iterator(saved.dir)) {
                if (e.is_regular_file()) {
                    saved.files[e.path().filename().string()] = ReadAll(e.path());
                }
            }
            saved_.push_back(saved);
        }
        // The application object's constructor does this at load.
        for (std::size_t i = 0; i < kScrambleKeySize; ++i) {
            SetScrambleKeyByte(static_cast<int>(i), kScrambleKey[i]);
        }
        // Today's log starts missing, whatever an earlier test left.
        std::error_code ec;
        fs::remove(NativeOf(TodayLogPath()), ec);
        fs::remove(NativeOf(kTraceFilePath), ec);
    }

    void TearDown() override {
        CloseDailyLog();
        std::error_code ec;
        for (const Saved& saved : saved_) {
            if (saved.created) {
                fs::remove_all(saved.dir, ec);
                continue;
            }
            for (const auto& e : fs::directory_iterator(saved.dir, ec)) {
                if (saved.files.count(e.path().filename().string()) == 0) {
                    fs::remove_all(e.path(), ec);
                }
            }
            for (const auto& [name, content] : saved.files) {
                WriteAll(saved.dir / name, content);
            }
        }
        RemoveTestRoot(root_);
    }

private:
    struct Saved {
        fs::path dir;
        bool created = false;
        std::map<std::string, std::string> files;
    };
    std::string root_;
    std::vector<Saved> saved_;
};
