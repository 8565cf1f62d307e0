// The Linux program against the test server on port 80.
#include "logmode/update_flow.h"
#include "tests/logmode/support/download_fixture.h"
#include "tests/support/hostile_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace {

using testnet::ScopedTestRoot;

struct ProgramRun {
    int status = -1; // exit status, or -1
    std::string out;
    std::string err;
    long max_rss_kb = 0; // the child's peak resident size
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
    // A child that hangs with its pipes open is ended, not waited for.
    int status = 0;
    rusage usage{};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (wait4(child, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(child, SIGKILL);
            wait4(child, &status, 0, &usage);
            break;
        }
        usleep(10000);
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.max_rss_kb = usage.ru_maxrss;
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

using testsupport::Hostile;

// The settings file or the registration as a FIFO nobody writes or a link to /dev/zero: status
// neither waits for ever nor reads without end; it answers at once as if they were missing.
TEST(ProgramTest, FilesThatAreNoFilesReadAsMissing) {
    ScopedTestRoot root;
    setenv("HOME", ScopedTestRoot::Native("C:\\").c_str(), 1);
    ScopedTestRoot::WriteFile("C:\\.passthru\\tavj2534.json", "");
    ScopedTestRoot::RemoveTree("C:\\.passthru\\tavj2534.json"); // its folder stays
    for (const char* file : {kIni, "C:\\.passthru\\tavj2534.json"}) {
        for (const Hostile kind : {Hostile::Fifo, Hostile::ZeroLink}) {
            SCOPED_TRACE(std::string(file) + " is " + testsupport::HostileName(kind));
            ASSERT_TRUE(testsupport::MakeHostileFile(file, kind));
            const auto start = std::chrono::steady_clock::now();
            const ProgramRun run = RunProgram("status");
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, "daily log: off\nregistered: no\n");
            EXPECT_LT(run.max_rss_kb, 64 * 1024);
        }
        ScopedTestRoot::RemoveTree(file);
    }
}

class ProgramUpdateTest : public testnet::DownloadFixture {
protected:
    void SetUp() override {
        // The program always uses port 80: a second server there replaces the fixture's.
        testnet::DownloadFixture::SetUp();
        ASSERT_TRUE(port80_.Start(80)) << "port 80 is taken";
        WriteIni("127.0.0.1", 1000);
        name_ = "J2534_20.05.13.01_" + digest_ + ".exe";
        ServeList(name_);
    }
    // Short waits through the documented settings, so that a silent server costs a second.
    static void WriteIni(const std::string& server, int stall_ms) {
        ScopedTestRoot::WriteFile(kIni, "[UPDATE]\r\nSERVER=" + server +
                                            "\r\nCONNECT_TIMEOUT_MS=2000\r\nSTALL_TIMEOUT_MS=" +
                                            std::to_string(stall_ms) + "\r\n");
    }
    // The update list naming one installer of the fixture's size, served as behaviour says.
    void ServeList(const std::string& name, const testnet::Behaviour& behaviour = {}) {
        port80_.Serve(logmode::kListPath,
                      "<filelist location=\"http://127.0.0.1/d/\" name=\"" + name +
                          "\" size_bytes=\"" + std::to_string(installer_.size()) + "\" />",
                      {behaviour});
    }
    std::string OnDiskNow() const {
        return ScopedTestRoot::ReadFile("C:\\DEDERIZAVOD\\UpdateFile\\20.05.13.01_" + digest_ +
                                        ".exe");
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
    EXPECT_TRUE(OnDiskNow() == installer_);
    EXPECT_EQ(port80_.requests_to("/d/" + name_).back().header("Range"), "bytes=1048576-");

    // Installed now: the same version is the latest.
    ScopedTestRoot::WriteFile("C:\\DEDERIZAVOD\\DownloadedVersion.dat", "202005131");
    const ProgramRun again = RunProgram("update");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "the latest version.\n");
}

// The proxy file and the installed version as files that are no files: the update reads them
// as missing (no proxy, nothing installed) and downloads at once.
TEST_F(ProgramUpdateTest, ProxyAndVersionFilesThatAreNoFilesReadAsMissing) {
    port80_.Serve("/d/" + name_, installer_);
    for (const Hostile kind : {Hostile::Fifo, Hostile::ZeroLink}) {
        SCOPED_TRACE(testsupport::HostileName(kind));
        ScopedTestRoot::RemoveTree("C:\\DEDERIZAVOD\\UpdateFile");
        ASSERT_TRUE(testsupport::MakeHostileFile("C:\\DEDERIZAVOD\\NetCfgFroxy.ini", kind));
        ASSERT_TRUE(testsupport::MakeHostileFile("C:\\DEDERIZAVOD\\DownloadedVersion.dat", kind));
        const auto start = std::chrono::steady_clock::now();
        const ProgramRun run = RunProgram("update");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, InstallerNative() + "\n");
        EXPECT_LT(run.max_rss_kb, 64 * 1024);
    }
}

TEST_F(ProgramUpdateTest, CtrlCCancelsWithStatusThreeAndKeepsThePartialFile) {
    testnet::Behaviour stall;
    stall.stall_after = testnet::kMiB + 4096;
    port80_.Serve("/d/" + name_, installer_, {stall});
    const ProgramRun run = RunProgram("update", [&](pid_t child) {
        // Wait until the first block is on disk, then press Ctrl-C and let the server go on.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The size, not the bytes: reading a growing file can outlast the stall.
        const auto size = [&] {
            std::error_code ignored;
            const auto n = std::filesystem::file_size(InstallerNative(), ignored);
            return ignored ? 0 : n;
        };
        while (std::chrono::steady_clock::now() < until &&
               size() < static_cast<uintmax_t>(testnet::kMiB)) {
            usleep(20000);
        }
        kill(child, SIGINT);
        usleep(100000);
        port80_.ReleaseStall();
    });
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("cancelled"), std::string::npos);
    const std::string partial = OnDiskNow();
    EXPECT_GE(partial.size(), static_cast<size_t>(testnet::kMiB));
    EXPECT_LT(partial.size(), installer_.size());
}

testnet::Behaviour With(void (*set)(testnet::Behaviour&)) {
    testnet::Behaviour b;
    set(b);
    return b;
}

testnet::Behaviour RedirectTo(const std::string& target) {
    testnet::Behaviour b;
    b.redirect_to = target;
    return b;
}

// Against a hostile or broken server the command line ends: exit 1 with a line that names what
// failed, the file never larger than the list says and no error page in it. Or it goes on to
// the end where the answer is sound after all.
TEST_F(ProgramUpdateTest, BrokenServersEndTheCommandWithAReason) {
    testnet::TestHttpServer other;
    ASSERT_TRUE(other.Start());
    other.Serve("/elsewhere.exe", installer_);
    const std::string elsewhere =
        "http://127.0.0.1:" + std::to_string(other.port()) + "/elsewhere.exe";
    std::string wrong = installer_;
    wrong[100] ^= 1;
    struct Case {
        const char* what;
        std::string list_name; // empty: the fixture's list
        testnet::Behaviour list;
        const std::string* body;
        testnet::Behaviour installer;
        int status;
        std::string says;
        size_t max_requests; // to the installer, over the whole command
    };
    const Case cases[] = {
        {"installer 404",
         "",
         {},
         &installer_,
         With([](testnet::Behaviour& b) { b.error_status = 404; }),
         1,
         "the download failed: HTTP status 404",
         4},
        {"installer 500",
         "",
         {},
         &installer_,
         With([](testnet::Behaviour& b) { b.error_status = 500; }),
         1,
         "the download failed: HTTP status 500",
         4},
        {"ignores Range, short body",
         "",
         {},
         &installer_,
         With([](testnet::Behaviour& b) {
             b.ignore_range = true;
             b.drop_after = testnet::kMiB;
         }),
         1,
         "the download failed: size not reached (1048576 of 3000000 bytes)",
         4},
        {"length too large",
         "",
         {},
         &installer_,
         With([](testnet::Behaviour& b) { b.length_delta = 100; }),
         1,
         "the download failed: the server sends more bytes than the listed size",
         4},
        {"length too small",
         "",
         {},
         &installer_,
         With([](testnet::Behaviour& b) { b.length_delta = -100; }),
         1,
         "the download failed: the server's partial answer does not match its length",
         4},
        {"redirect loop",
         "",
         {},
         &installer_,
         RedirectTo("/d/" + name_),
         1,
         "the download failed: more than 3 redirects",
         16},
        {"redirect to another port", "", {}, &installer_, RedirectTo(elsewhere), 0, "", 1},
        {"digest mismatch", "", {}, &wrong, {}, 1, "the download failed: digest mismatch", 1},
        {"installer silent",
         "",
         {},
         &installer_,
         With([](testnet::Behaviour& b) { b.stall_before_headers = true; }),
         1,
         "the download failed: the server sent nothing for too long",
         4},
        {"list 404",
         "",
         With([](testnet::Behaviour& b) { b.error_status = 404; }),
         &installer_,
         {},
         1,
         "The update list could not be fetched: HTTP status 404.",
         0},
        {"list silent",
         "",
         With([](testnet::Behaviour& b) { b.stall_before_headers = true; }),
         &installer_,
         {},
         1,
         "The update list could not be fetched: the server sent nothing for too long.",
         0},
        {"malformed version",
         "J2534_zz.05.13.01_" + digest_ + ".exe",
         {},
         &installer_,
         {},
         0,
         "the latest version.",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTestRoot::RemoveTree("C:\\DEDERIZAVOD\\UpdateFile");
        ServeList(c.list_name.empty() ? name_ : c.list_name, c.list);
        const std::string path = "/d/" + name_;
        port80_.Serve(path, *c.body, {c.installer});
        const size_t before = port80_.requests_to(path).size();
        const auto start = std::chrono::steady_clock::now();
        const ProgramRun run = RunProgram("update");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(run.status, c.status) << run.err;
        const std::string& said = c.status == 0 && !c.says.empty() ? run.out : run.err;
        EXPECT_NE(said.find(c.says), std::string::npos) << run.out << run.err;
        if (c.status == 1) {
            // One line: the program's prefix, the reason, the end.
            EXPECT_EQ(run.err, "VelmoJ2534LogMode: " + c.says + "\n");
        }
        EXPECT_LE(port80_.requests_to(path).size() - before, c.max_requests);
        const std::string on_disk = OnDiskNow();
        EXPECT_LE(on_disk.size(), installer_.size());
        EXPECT_EQ(on_disk.find("<html>"), std::string::npos);
        if (c.status == 0 && c.says.empty()) {
            EXPECT_TRUE(on_disk == installer_);
        }
    }
}

TEST_F(ProgramUpdateTest, UnreachableServersAreNamed) {
    struct Case {
        const char* server;
        const char* says;
    };
    const Case cases[] = {
        {"127.0.0.1", "The update list could not be fetched: connection refused."},
        {"no-such-host.invalid", "The update list could not be fetched: host not found."},
    };
    port80_.Stop();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        WriteIni(c.server, 1000);
        const ProgramRun run = RunProgram("update");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string("VelmoJ2534LogMode: ") + c.says + "\n");
    }
}

// The first Ctrl-C ends the program within 1 s wherever it waits: for the list, or between
// the bytes of a server that sends one per second.
TEST_F(ProgramUpdateTest, CtrlCEndsEveryWaitWithinASecond) {
    WriteIni("127.0.0.1", 20000);
    testnet::Behaviour silent;
    silent.stall_before_headers = true;
    testnet::Behaviour trickle;
    trickle.trickle_ms = 1000;
    trickle.trickle_count = 100;
    struct Case {
        const char* what;
        testnet::Behaviour list;
        testnet::Behaviour installer;
        size_t requests; // requests to see before Ctrl-C
    };
    const Case cases[] = {
        {"list never answers", silent, {}, 1},
        {"installer never answers", {}, silent, 2},
        {"installer trickles", {}, trickle, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = port80_.requests().size();
        ServeList(name_, c.list);
        port80_.Serve("/d/" + name_, installer_, {c.installer});
        std::chrono::steady_clock::time_point pressed;
        const ProgramRun run = RunProgram("update", [&](pid_t child) {
            EXPECT_TRUE(port80_.WaitForRequests(before + c.requests, 10000));
            usleep(1500000); // into the wait, past a byte of the trickle
            pressed = std::chrono::steady_clock::now();
            kill(child, SIGINT);
        });
        EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(1));
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_NE(run.err.find("cancelled"), std::string::npos) << run.err;
        EXPECT_LE(OnDiskNow().size(), 100u);
    }
}

} // namespace
