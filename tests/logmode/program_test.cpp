// The Linux program against the test server on port 80.
#include "logmode/update_flow.h"
#include "tests/logmode/support/download_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

namespace {

using testnet::ScopedTestRoot;

struct ProgramRun {
    int status = -1; // exit status, or -1
    std::string out;
    std::string err;
};

// Reads both pipes until the child has closed them (a pty master ends with EIO).
void DrainBoth(int out_fd, int err_fd, std::string* out, std::string* err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* texts[2] = {out, err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, 30000) <= 0) {
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                fds[i].fd = -1;
                --open_count;
            } else {
                texts[i]->append(buffer, static_cast<size_t>(got));
            }
        }
    }
}

// Runs the program with one argument; during_run is called once the child runs (may be empty).
// err_on_terminal: standard error is a pseudo-terminal, as for a user at a terminal.
ProgramRun RunProgram(const char* argument, const std::function<void(pid_t)>& during_run = {},
                      bool err_on_terminal = false) {
    int out[2];
    int err[2];
    if (pipe(out) != 0) {
        return {};
    }
    if (err_on_terminal) {
        err[0] = posix_openpt(O_RDWR | O_NOCTTY);
        if (err[0] < 0 || grantpt(err[0]) != 0 || unlockpt(err[0]) != 0) {
            return {};
        }
        err[1] = open(ptsname(err[0]), O_RDWR | O_NOCTTY);
    } else if (pipe(err) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        execl(LOGMODE_PROGRAM, LOGMODE_PROGRAM, argument, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    if (during_run) {
        during_run(child);
    }
    ProgramRun run;
    DrainBoth(out[0], err[0], &run.out, &run.err);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

testnet::Behaviour DropAfter(int64_t bytes) {
    testnet::Behaviour b;
    b.drop_after = bytes;
    return b;
}

constexpr char kIni[] = "C:\\DEDERIZAVOD\\RERUDU32.ini";

TEST(ProgramTest, StatusOnAndOff) {
    ScopedTestRoot root;
    // status also tells whether ~/.passthru holds our registration: a home without one.
    setenv("HOME", ScopedTestRoot::Native("C:\\").c_str(), 1);
    ProgramRun run = RunProgram("status");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "daily log: off\nregistered: no\n");

    run = RunProgram("on");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(ScopedTestRoot::ReadFile(kIni).find("SET=1"), std::string::npos);
    EXPECT_EQ(RunProgram("status").out, "daily log: on\nregistered: no\n");

    run = RunProgram("off");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(ScopedTestRoot::ReadFile(kIni).find("SET=0"), std::string::npos);
    EXPECT_EQ(RunProgram("status").out, "daily log: off\nregistered: no\n");
}

TEST(ProgramTest, ErrorsEndWithStatusOneAndAReason) {
    ScopedTestRoot root;
    ProgramRun run = RunProgram("update");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(logmode::kNoServerText), std::string::npos) << run.err;

    run = RunProgram("sideways");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("usage:"), std::string::npos);

    ScopedTestRoot::RemoveTree("C:\\DEDERIZAVOD");
    run = RunProgram("on");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("RERUDU32.ini"), std::string::npos) << run.err;
}

class ProgramUpdateTest : public testnet::DownloadFixture {
protected:
    void SetUp() override {
        // The program always uses port 80: a second server there replaces the fixture's.
        testnet::DownloadFixture::SetUp();
        ASSERT_TRUE(port80_.Start(80)) << "port 80 is taken";
        ScopedTestRoot::WriteFile(kIni, "[UPDATE]\r\nSERVER=127.0.0.1\r\n");
        name_ = "J2534_20.05.13.01_" + digest_ + ".exe";
        port80_.Serve(logmode::kListPath, "<filelist location=\"http://127.0.0.1/d/\" name=\"" +
                                              name_ + "\" size_bytes=\"" +
                                              std::to_string(installer_.size()) + "\" />");
    }
    std::string InstallerNative() const {
        return ScopedTestRoot::Native("C:\\DEDERIZAVOD\\UpdateFile\\20.05.13.01_" + digest_ +
                                      ".exe");
    }

    testnet::TestHttpServer port80_;
    std::string name_;
};

TEST_F(ProgramUpdateTest, DownloadsVerifiesAndPrintsThePath) {
    port80_.Serve("/d/" + name_, installer_, {DropAfter(testnet::kMiB), testnet::Behaviour{}});
    const ProgramRun run = RunProgram("update", {}, true);
    EXPECT_EQ(run.status, 0) << run.err;
    // The bar is drawn on the terminal and ends full.
    EXPECT_NE(run.err.find("] 100% 3000000/3000000 bytes"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("[#"), std::string::npos);
    EXPECT_EQ(run.out, InstallerNative() + "\n");
    EXPECT_TRUE(ScopedTestRoot::ReadFile("C:\\DEDERIZAVOD\\UpdateFile\\20.05.13.01_" + digest_ +
                                         ".exe") == installer_);
    EXPECT_EQ(port80_.requests_to("/d/" + name_).back().header("Range"), "bytes=1048576-");

    // Installed now: the same version is the latest.
    ScopedTestRoot::WriteFile("C:\\DEDERIZAVOD\\DownloadedVersion.dat", "202005131");
    const ProgramRun again = RunProgram("update");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "the latest version.\n");
}

TEST_F(ProgramUpdateTest, CtrlCCancelsWithStatusThreeAndKeepsThePartialFile) {
    testnet::Behaviour stall;
    stall.stall_after = testnet::kMiB + 4096;
    port80_.Serve("/d/" + name_, installer_, {stall});
    const ProgramRun run = RunProgram("update", [&](pid_t child) {
        // Wait until the first block is on disk, then press Ctrl-C and let the server go on.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (
            std::chrono::steady_clock::now() < until &&
            ScopedTestRoot::ReadFile("C:\\DEDERIZAVOD\\UpdateFile\\20.05.13.01_" + digest_ + ".exe")
                    .size() < static_cast<size_t>(testnet::kMiB)) {
            usleep(20000);
        }
        kill(child, SIGINT);
        usleep(100000);
        port80_.ReleaseStall();
    });
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("cancelled"), std::string::npos);
    const std::string partial =
        ScopedTestRoot::ReadFile("C:\\DEDERIZAVOD\\UpdateFile\\20.05.13.01_" + digest_ + ".exe");
    EXPECT_GE(partial.size(), static_cast<size_t>(testnet::kMiB));
    EXPECT_LT(partial.size(), installer_.size());
}

} // namespace
