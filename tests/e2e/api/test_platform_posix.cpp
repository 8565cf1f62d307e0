#include "tests/e2e/api/test_platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace apitest {

void SetEnv(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
}
void UnsetEnv(const char* name) {
    unsetenv(name);
}
unsigned ProcessId() {
    return static_cast<unsigned>(getpid());
}
bool MutexNamesAreMachineWide() {
    return false;
}

bool MessageQueues() {
    return false;
}

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     uint32_t timeoutMs) {
    ChildResult result;
    int fds[2];
    if (pipe(fds) != 0) {
        return result;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        setenv("TAVJ2534_DEBUG", "1", 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    bool ended = false;
    char buf[4096];
    for (;;) {
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) {
            result.debugOutput.append(buf, static_cast<size_t>(n));
        }
        if (ended) {
            break;
        }
        rusage usage{};
        if (wait4(pid, &status, WNOHANG, &usage) == pid) {
            result.peakMemoryBytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024u;
            ended = true; // one more read for what is still in the pipe
            continue;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(fds[0]);
    if (!result.timedOut && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

uint64_t ProcessCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) {
        return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_usec) / 1000u;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

uint64_t ResidentKb() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0, resident = 0;
    if (f != nullptr) {
        if (std::fscanf(f, "%lu %lu", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return static_cast<uint64_t>(resident) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) / 1024u;
}

struct BusyUiThread::Impl {};
BusyUiThread::BusyUiThread() = default;
BusyUiThread::~BusyUiThread() = default;
std::string BusyUiThread::problem() const {
    return {};
}
void BusyUiThread::QueueHostMessages() {}
int BusyUiThread::TakeHostMessages() {
    return 0;
}
int BusyUiThread::HostMessages() {
    return 0;
}

} // namespace apitest
