#include "tests/bench/vcisim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

VcisimProcess::~VcisimProcess() {
    Stop();
    if (out_ >= 0) {
        ::close(out_);
    }
}

bool VcisimProcess::Start(const std::string& program, const std::vector<std::string>& args) {
    int fds[2];
    // Close-on-exec: no other child of ours holds the pipe open.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (rc != 0) {
        pid_ = -1;
        return false;
    }
    return ReadUntil("serving at");
}

std::string VcisimProcess::Stop() {
    if (pid_ < 0) {
        return output_;
    }
    ::kill(pid_, SIGTERM);
    ReadUntil("records");
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return output_;
}

bool VcisimProcess::ReadUntil(const char* text) {
    char buf[512];
    while (output_.find(text) == std::string::npos) {
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) {
            return false;
        }
        output_.append(buf, static_cast<size_t>(n));
    }
    return true;
}

} // namespace bench
