// VelmoJ2534LogMode on Linux: the log switch and the update, on the command line.
// Exit status: 0 done (log switch written, latest version, or installer downloaded and
// verified), 3 cancelled by Ctrl-C, 1 error or wrong usage (a reason on standard error).
#include "logmode/download.h"
#include "logmode/settings.h"
#include "logmode/update_flow.h"
#include "os/paths.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr char kUsage[] = "usage: VelmoJ2534LogMode status|on|off|update\n"
                          "  status  tell whether the daily log of the J2534 library is on\n"
                          "  on      switch the daily log on (SET=1 in section LOG)\n"
                          "  off     switch the daily log off (SET=0 in section LOG)\n"
                          "  update  download and verify the newest installer (Ctrl-C cancels)\n";

logmode::UpdateJob* g_job = nullptr;
std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int) {
    // The transfer sees the cancel request within a fraction of a second; a second Ctrl-C
    // leaves at once all the same.
    if (g_interrupted.exchange(true)) {
        _exit(3);
    }
    if (g_job != nullptr) {
        g_job->cancel.store(true);
    }
}

// The terminal side of the download thread: a progress bar on standard error and the outcome.
class TerminalSink : public logmode::UpdateSink {
public:
    explicit TerminalSink(bool draw) : draw_(draw) {}

    void InstallerPath(const std::string& path) override {
        std::lock_guard<std::mutex> lock(mutex_);
        path_ = path;
    }

    void Progress(uint64_t downloaded, uint64_t total) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!draw_ || total == 0) {
            return;
        }
        const uint64_t percent = std::min<uint64_t>(downloaded * 100 / total, 100);
        if (percent == shown_) {
            return;
        }
        shown_ = percent;
        char bar[41];
        const size_t filled = static_cast<size_t>(percent * 40 / 100);
        std::memset(bar, '#', filled);
        std::memset(bar + filled, '.', 40 - filled);
        bar[40] = '\0';
        std::fprintf(stderr, "\r[%s] %3u%% %llu/%llu bytes", bar, static_cast<unsigned>(percent),
                     static_cast<unsigned long long>(downloaded),
                     static_cast<unsigned long long>(total));
        std::fflush(stderr);
        drawn_ = true;
    }

    void SetTimer(int id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        timer_ = id;
        changed_.notify_all();
    }

    int WaitTimer() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return timer_ != 0; });
        const int id = timer_;
        timer_ = 0;
        return id;
    }

    void EndBar() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (drawn_) {
            std::fputc('\n', stderr);
            drawn_ = false;
        }
        shown_ = 101;
    }

    std::string path() {
        std::lock_guard<std::mutex> lock(mutex_);
        return path_;
    }

private:
    const bool draw_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string path_;
    int timer_ = 0;
    uint64_t shown_ = 101;
    bool drawn_ = false;
};

int Fail(const std::string& reason) {
    std::fprintf(stderr, "VelmoJ2534LogMode: %s\n", reason.c_str());
    return 1;
}

int Cancelled(TerminalSink& sink) {
    sink.EndBar();
    std::fprintf(stderr, "VelmoJ2534LogMode: cancelled.\n");
    return 3;
}

// One run of the download: it retries while attempts make the file longer. When it gives up
// (three attempts in a row without progress, or a file that fails its check), so does the
// command line, naming what failed.
int RunUpdate() {
    logmode::UpdateJob job;
    TerminalSink sink(isatty(STDERR_FILENO) != 0);
    job.sink = &sink;
    job.limits = logmode::ReadHttpLimits();
    g_job = &job;
    std::signal(SIGINT, OnInterrupt);

    const logmode::FlowResult flow =
        logmode::PrepareUpdate(job, logmode::ReadUpdateServer(), logmode::ReadProxySettings());
    if (flow.outcome == logmode::FlowOutcome::Latest) {
        std::printf("%s\n", flow.message.c_str());
        return 0;
    }
    if (flow.outcome == logmode::FlowOutcome::Cancelled || g_interrupted.load()) {
        return Cancelled(sink);
    }
    if (flow.outcome != logmode::FlowOutcome::Download) {
        return Fail(flow.message);
    }

    std::thread thread(logmode::DownloadThread, std::ref(job));
    const int timer = sink.WaitTimer();
    thread.join();
    if (timer == logmode::kTimerDone) {
        sink.EndBar();
        std::printf("%s\n", os::native_path(sink.path()).c_str());
        return 0;
    }
    if (timer == logmode::kTimerCancelled) {
        return Cancelled(sink);
    }
    sink.EndBar();
    return Fail("the download failed: " + job.failure());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    const std::string command = argv[1];
    try {
        if (command == "status") {
            std::printf("daily log: %s\n", logmode::LogSwitchIsOn() ? "on" : "off");
            return 0;
        }
        if (command == "on" || command == "off") {
            if (!logmode::WriteLogSwitch(command == "on")) {
                return Fail("could not write " + os::native_path(logmode::kSettingsFile));
            }
            return 0;
        }
        if (command == "update") {
            return RunUpdate();
        }
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    std::fprintf(stderr, "VelmoJ2534LogMode: unknown command \"%s\"\n%s", command.c_str(), kUsage);
    return 1;
}
