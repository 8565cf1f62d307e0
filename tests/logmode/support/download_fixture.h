// What the download and update-flow tests share: a test installer, a recording sink and a
// fixture with a fresh root, a test server and an update job pointing at it.
#pragma once

#include "logmode/download.h"
#include "logmode/sha1.h"
#include "tests/logmode/support/test_http_server.h"
#include "tests/logmode/support/test_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testnet {

inline constexpr size_t kInstallerSize = 3000000;
inline constexpr int64_t kMiB = 1048576;
inline constexpr uint32_t kStallMs = 1000; // the fixture's stall rule

// Deterministic bytes that do not repeat within a block.
inline std::string InstallerBytes(size_t size = kInstallerSize, uint32_t seed = 1) {
    std::string bytes(size, '\0');
    uint32_t x = seed;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

inline std::string DigestOf(const std::string& bytes) {
    logmode::Sha1 sha;
    sha.update(bytes.data(), bytes.size());
    logmode::Sha1Digest digest{};
    sha.finish(&digest);
    return logmode::DigestHex(digest);
}

// Looks at predicate every 10 ms until it holds or timeout_ms have passed.
template <typename F> bool WaitUntil(F predicate, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class RecordingSink : public logmode::UpdateSink {
public:
    void InstallerPath(const std::string& path) override {
        std::lock_guard<std::mutex> lock(mutex_);
        path_ = path;
    }
    void Progress(uint64_t downloaded, uint64_t total) override {
        std::function<void(uint64_t)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            progress_.push_back(downloaded);
            last_total_ = total;
            hook = on_progress_;
            changed_.notify_all();
        }
        if (hook) {
            hook(downloaded);
        }
    }
    void AttemptFailed(const std::string& reason) override {
        std::lock_guard<std::mutex> lock(mutex_);
        failures_.push_back(reason);
    }
    void SetTimer(int id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        timers_.push_back(id);
        changed_.notify_all();
    }

    void OnProgress(std::function<void(uint64_t)> hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        on_progress_ = std::move(hook);
    }
    std::vector<int> timers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return timers_;
    }
    std::vector<uint64_t> progress() {
        std::lock_guard<std::mutex> lock(mutex_);
        return progress_;
    }
    std::vector<std::string> failures() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failures_;
    }
    uint64_t last_total() {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_total_;
    }
    std::string path() {
        std::lock_guard<std::mutex> lock(mutex_);
        return path_;
    }
    // Waits until downloaded has reached at least bytes.
    bool WaitProgress(uint64_t bytes, int timeout_ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [&] { return !progress_.empty() && progress_.back() >= bytes; });
    }
    bool WaitTimer(int timeout_ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [this] { return !timers_.empty(); });
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        timers_.clear();
        progress_.clear();
        failures_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string path_;
    std::vector<int> timers_;
    std::vector<uint64_t> progress_;
    std::vector<std::string> failures_;
    uint64_t last_total_ = 0;
    std::function<void(uint64_t)> on_progress_;
};

class DownloadFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start());
        installer_ = InstallerBytes();
        digest_ = DigestOf(installer_);
        remote_path_ = "/VELMO_UPDATE/Download/J2534_20.05.13.01_" + digest_ + ".exe";
        job_.port = server_.port();
        job_.server_host = "127.0.0.1";
        job_.remote_path = remote_path_;
        job_.local_file_name = "20.05.13.01_" + digest_ + ".exe";
        job_.expected_size = static_cast<uint32_t>(installer_.size());
        job_.expected_digest = digest_;
        job_.sink = &sink_;
        // Short waits, so that a test of a silent server takes a second, not half a minute.
        job_.limits.connect_timeout_ms = 2000;
        job_.limits.stall_timeout_ms = kStallMs;
    }

    std::string LocalWindowsPath() const { return logmode::InstallerPath(job_); }
    std::string OnDisk() const { return ScopedTestRoot::ReadFile(LocalWindowsPath()); }
    void PutOnDisk(const std::string& bytes) const {
        ScopedTestRoot::WriteFile(LocalWindowsPath(), bytes);
    }

    // One DownloadThread run on a thread of its own, as the front ends start it. during, when
    // given, runs on this thread while the download runs.
    int RunThread(const std::function<void()>& during = {}) {
        sink_.Clear();
        job_.cancel = false;
        std::thread thread(logmode::DownloadThreadMain, &job_);
        if (during) {
            during();
        }
        const bool ended = sink_.WaitTimer(60000);
        thread.join();
        EXPECT_TRUE(ended);
        const std::vector<int> timers = sink_.timers();
        EXPECT_EQ(timers.size(), 1u);
        return timers.empty() ? 0 : timers.back();
    }

    ScopedTestRoot root_;
    TestHttpServer server_;
    RecordingSink sink_;
    logmode::UpdateJob job_;
    std::string installer_;
    std::string digest_;
    std::string remote_path_;
};

} // namespace testnet
