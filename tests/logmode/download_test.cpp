#include "logmode/download.h"
#include "os/thread.h"

#include "tests/logmode/support/download_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using logmode::kTimerCancelled;
using logmode::kTimerDone;
using logmode::kTimerRetry;
using testnet::Behaviour;
using testnet::kMiB;
using testnet::Request;

class DownloadTest : public testnet::DownloadFixture {};

Behaviour DropAfter(int64_t bytes) {
    Behaviour b;
    b.drop_after = bytes;
    return b;
}

TEST_F(DownloadTest, InterruptedDownloadResumesWithRangeAndEndsVerified) {
    server_.Serve(remote_path_, installer_, {DropAfter(kMiB), Behaviour{}});
    EXPECT_EQ(RunThread(), kTimerDone);

    const std::vector<Request> requests = server_.requests_to(remote_path_);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].has_header("Range"));
    EXPECT_EQ(requests[1].header("Range"), "bytes=1048576-");
    EXPECT_TRUE(OnDisk() == installer_);
    EXPECT_EQ(job_.downloaded.load(), installer_.size());
    EXPECT_EQ(sink_.last_total(), installer_.size());
    EXPECT_EQ(sink_.path(), LocalWindowsPath());
}

TEST_F(DownloadTest, CompleteInstallerWithTheRightDigestMakesNoRequest) {
    PutOnDisk(installer_);
    server_.Serve(remote_path_, installer_);
    EXPECT_EQ(RunThread(), kTimerDone);
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(job_.downloaded.load(), installer_.size());
}

TEST_F(DownloadTest, CompleteInstallerWithAWrongDigestIsDownloadedAnew) {
    std::string wrong = installer_;
    wrong[kMiB + 5] ^= 0x40;
    PutOnDisk(wrong);
    server_.Serve(remote_path_, installer_);
    EXPECT_EQ(RunThread(), kTimerDone);
    const std::vector<Request> requests = server_.requests_to(remote_path_);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].has_header("Range"));
    EXPECT_TRUE(OnDisk() == installer_);
}

TEST_F(DownloadTest, LargerFileIsDownloadedAnewAndSmallerOneResumed) {
    struct Case {
        size_t on_disk;
        const char* range; // expected Range header value, "" for none
    };
    const Case cases[] = {{installer_.size() + 10, ""}, {123457, "bytes=123457-"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.on_disk);
        std::string disk = installer_.substr(0, std::min(c.on_disk, installer_.size()));
        disk.resize(c.on_disk, 'x');
        PutOnDisk(disk);
        const size_t before = server_.requests().size();
        server_.Serve(remote_path_, installer_);
        EXPECT_EQ(RunThread(), kTimerDone);
        const std::vector<Request> requests = server_.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().header("Range"), c.range);
        EXPECT_TRUE(OnDisk() == installer_);
    }
}

TEST_F(DownloadTest, ThreeAttemptsWithoutProgressGiveTheRetryTimerAndTheNextRunResumes) {
    server_.Serve(remote_path_, installer_,
                  {DropAfter(kMiB), DropAfter(0), DropAfter(0), DropAfter(0), Behaviour{}});
    EXPECT_EQ(RunThread(), kTimerRetry);
    EXPECT_EQ(server_.requests_to(remote_path_).size(), 4u);
    EXPECT_EQ(job_.downloaded.load(), static_cast<uint64_t>(kMiB));

    EXPECT_EQ(RunThread(), kTimerDone);
    // The resumed run shows what is on disk from its start, never 0 on its way.
    const std::vector<uint64_t> progress = sink_.progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), static_cast<uint64_t>(kMiB));
    EXPECT_EQ(*std::min_element(progress.begin(), progress.end()), static_cast<uint64_t>(kMiB));
    const std::vector<Request> requests = server_.requests_to(remote_path_);
    ASSERT_EQ(requests.size(), 5u);
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(requests[i].header("Range"), "bytes=1048576-") << i;
    }
    EXPECT_TRUE(OnDisk() == installer_);
}

// A server that stops sending after a part of a block, again and again: every byte that came
// is on disk when the attempt ends, each next attempt asks for the rest with a range, and
// the front end hears why each attempt failed.
TEST_F(DownloadTest, BytesOfStalledAttemptsAreKeptAndResumedFrom) {
    for (const int64_t part : {int64_t{614400}, int64_t{65536}}) {
        SCOPED_TRACE(part);
        testnet::ScopedTestRoot::RemoveTree(LocalWindowsPath());
        Behaviour stall;
        stall.stall_after = part;
        server_.Serve(remote_path_, installer_, {stall, stall, stall, stall, Behaviour{}});
        const size_t before = server_.requests_to(remote_path_).size();
        EXPECT_EQ(RunThread(), kTimerDone);
        const std::vector<Request> requests = server_.requests_to(remote_path_);
        ASSERT_EQ(requests.size() - before, 5u);
        EXPECT_FALSE(requests[before].has_header("Range"));
        for (size_t i = 1; i < 5; ++i) {
            EXPECT_EQ(requests[before + i].header("Range"),
                      "bytes=" + std::to_string(static_cast<int64_t>(i) * part) + "-")
                << i;
        }
        EXPECT_TRUE(OnDisk() == installer_);
        EXPECT_EQ(sink_.failures(),
                  std::vector<std::string>(4, "the server sent nothing for too long"));
    }
}

// While an attempt waits for a stalled server, the job shows the bytes it holds and how long
// nothing came; once it ends, no attempt runs.
TEST_F(DownloadTest, TheJobTellsHowFarTheAttemptGotAndHowLongItWaits) {
    Behaviour stall;
    stall.stall_after = 614400;
    server_.Serve(remote_path_, installer_, {stall});
    job_.limits.stall_timeout_ms = 20000;
    EXPECT_EQ(RunThread([&] {
                  EXPECT_TRUE(
                      testnet::WaitUntil([&] { return job_.received.load() == 614400; }, 10000));
                  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
                  EXPECT_TRUE(job_.attempting.load());
                  EXPECT_GE(job_.silent_ms(os::tick_ms()), 1000u);
                  job_.cancel = true;
              }),
              kTimerCancelled);
    EXPECT_EQ(job_.silent_ms(os::tick_ms()), 0u);
    EXPECT_EQ(OnDisk().size(), 614400u);
    EXPECT_EQ(job_.downloaded.load(), 614400u);
}

TEST_F(DownloadTest, ProgressResetsTheCountOfAttemptsWithoutProgress) {
    // Every attempt brings 100,000 bytes more, so it goes on past three failures.
    std::vector<Behaviour> script;
    for (int i = 0; i < 6; ++i) {
        script.push_back(DropAfter(100000));
    }
    script.push_back(Behaviour{});
    server_.Serve(remote_path_, installer_, script);
    EXPECT_EQ(RunThread(), kTimerDone);
    EXPECT_EQ(server_.requests_to(remote_path_).size(), 7u);
    EXPECT_TRUE(OnDisk() == installer_);
}

TEST_F(DownloadTest, CancelDuringTheDownloadKeepsThePartialFileForTheNextResume) {
    server_.Serve(remote_path_, installer_);
    sink_.OnProgress([this](uint64_t downloaded) {
        if (downloaded > 0) {
            job_.cancel = true;
        }
    });
    EXPECT_EQ(RunThread(), kTimerCancelled);
    const std::string partial = OnDisk();
    ASSERT_GT(partial.size(), 0u);
    ASSERT_LT(partial.size(), installer_.size());
    EXPECT_EQ(partial.size(), job_.downloaded.load());
    EXPECT_TRUE(partial == installer_.substr(0, partial.size()));

    sink_.OnProgress(nullptr);
    EXPECT_EQ(RunThread(), kTimerDone);
    const std::vector<Request> requests = server_.requests_to(remote_path_);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(partial.size()) + "-");
    EXPECT_TRUE(OnDisk() == installer_);
}

// Cancel ends the run within 1 s wherever it waits: for the answer, between the bytes of a
// trickle, or for bytes that do not come. The partial file stays, with every byte that came.
TEST_F(DownloadTest, CancelEndsTheRunPromptlyWhereverItWaits) {
    Behaviour silent;
    silent.stall_before_headers = true;
    Behaviour trickle;
    trickle.trickle_ms = 1000;
    trickle.trickle_count = 1000;
    Behaviour stalled_body;
    stalled_body.stall_after = kMiB + 10;
    struct Case {
        const char* what;
        Behaviour behaviour;
        uint64_t wait_for; // bytes on disk before Cancel
        uint64_t kept;     // on disk after it
    };
    const Case cases[] = {
        {"answer never comes", silent, 0, 0},
        {"one byte per second", trickle, 0, 0},
        {"body stalls", stalled_body, static_cast<uint64_t>(kMiB),
         static_cast<uint64_t>(kMiB) + 10},
    };
    job_.limits.stall_timeout_ms = 20000; // the stall rule must not end it first
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testnet::ScopedTestRoot::RemoveTree(LocalWindowsPath());
        server_.Serve(remote_path_, installer_, {c.behaviour});
        const size_t before = server_.requests().size();
        std::chrono::steady_clock::time_point cancelled;
        EXPECT_EQ(RunThread([&] {
                      ASSERT_TRUE(server_.WaitForRequests(before + 1, 10000));
                      EXPECT_TRUE(sink_.WaitProgress(c.wait_for, 10000));
                      std::this_thread::sleep_for(std::chrono::milliseconds(300));
                      cancelled = std::chrono::steady_clock::now();
                      job_.cancel = true;
                  }),
                  kTimerCancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(1));
        EXPECT_EQ(OnDisk().size(), c.kept);
    }
}

TEST_F(DownloadTest, CancelBeforeTheRequestSendsNothing) {
    server_.Serve(remote_path_, installer_);
    job_.cancel = true;
    logmode::DownloadThread(job_);
    EXPECT_EQ(sink_.timers(), std::vector<int>{kTimerCancelled});
    EXPECT_TRUE(server_.requests().empty());
}

// A 200 answer to a range request replaces the file from its first byte; with a body cut short
// (a server that ignores Range and drops the connection) the file never grows past the list's
// size however often it is tried, and the position goes back only with the restart.
// A server that ignores Range and cuts each whole answer at another length makes the file
// shrink and grow again: only a size beyond the run's longest counts, so the run ends.
TEST_F(DownloadTest, RestartsThatOnlyClimbBackAreNoProgress) {
    Behaviour cut;
    cut.ignore_range = true;
    std::vector<Behaviour> script;
    for (const int64_t at : {2 * kMiB, kMiB, kMiB + kMiB / 2, kMiB / 2, kMiB + kMiB / 2, kMiB}) {
        cut.drop_after = at;
        script.push_back(cut);
    }
    script.push_back(Behaviour{});
    server_.Serve(remote_path_, installer_, script);
    EXPECT_EQ(RunThread(), kTimerRetry);
    EXPECT_EQ(server_.requests_to(remote_path_).size(), 4u);
}

TEST_F(DownloadTest, ARangeTheServerIgnoresRestartsTheFileFromItsStart) {
    PutOnDisk(installer_.substr(0, kMiB));
    Behaviour ignore;
    ignore.ignore_range = true;
    Behaviour ignore_short = ignore;
    ignore_short.drop_after = 2 * kMiB;
    server_.Serve(remote_path_, installer_, {ignore_short, ignore_short, ignore_short, ignore});
    EXPECT_EQ(RunThread(), kTimerDone);
    EXPECT_TRUE(OnDisk() == installer_);
    const std::vector<Request> requests = server_.requests_to(remote_path_);
    ASSERT_EQ(requests.size(), 4u);
    for (const Request& r : requests) {
        EXPECT_NE(r.header("Range"), "");
    }
    const std::vector<uint64_t> progress = sink_.progress();
    for (size_t i = 1; i < progress.size(); ++i) {
        EXPECT_LE(progress[i], installer_.size());
        if (progress[i] < progress[i - 1]) {
            EXPECT_EQ(progress[i], 0u) << "fell back to " << progress[i];
        }
    }
}

// Only an answer that fits the file is written: a 206 whose Content-Range does not start at the
// file's end or gives another total, an error page, an unasked 206, a length past the listed
// size. Nothing of them reaches the file; the reason names what was wrong.
TEST_F(DownloadTest, AnswersThatDoNotFitTheFileWriteNothing) {
    const std::string total = std::to_string(installer_.size());
    auto Range = [](const std::string& value) {
        Behaviour b;
        b.content_range = value;
        return b;
    };
    Behaviour not_found;
    not_found.error_status = 404;
    Behaviour server_error;
    server_error.error_status = 500;
    Behaviour too_long;
    too_long.extra_bytes = "more";
    struct Case {
        const char* what;
        size_t on_disk;
        Behaviour behaviour;
        const char* reason;
    };
    const Case cases[] = {
        {"206 from byte 0", 1000, Range("bytes 0-2999999/" + total), "partial answer"},
        {"206 with another total", 1000, Range("bytes 1000-2999999/3000001"), "partial answer"},
        {"206 garbled", 1000, Range("bytes 1000-x/" + total), "partial answer"},
        {"206 unasked", 0, Range("bytes 0-2999999/" + total), "HTTP status 206"},
        {"404 page", 1000, not_found, "HTTP status 404"},
        {"500 page", 0, server_error, "HTTP status 500"},
        {"longer than listed", 0, too_long, "more bytes than the listed size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PutOnDisk(installer_.substr(0, c.on_disk));
        server_.Serve(remote_path_, installer_, {c.behaviour});
        EXPECT_NE(logmode::DownloadToFile("127.0.0.1", remote_path_, LocalWindowsPath(),
                                          c.on_disk > 0, job_),
                  0);
        EXPECT_NE(job_.failure().find(c.reason), std::string::npos) << job_.failure();
        EXPECT_TRUE(OnDisk() == installer_.substr(0, c.on_disk));
    }
}

// Bytes past the listed size never reach the file, also when no length announces them.
TEST_F(DownloadTest, ABodyRunningPastTheListedSizeIsCutThere) {
    Behaviour endless;
    endless.omit_length = true;
    endless.extra_bytes = std::string(2 * kMiB, 'z');
    server_.Serve(remote_path_, installer_, {endless});
    PutOnDisk("");
    EXPECT_NE(logmode::DownloadToFile("127.0.0.1", remote_path_, LocalWindowsPath(), false, job_),
              0);
    EXPECT_NE(job_.failure().find("more bytes than the listed size"), std::string::npos)
        << job_.failure();
    EXPECT_TRUE(OnDisk() == installer_);
    // The file is whole: the check of the next run finds it good.
    EXPECT_EQ(RunThread(), kTimerDone);
}

// Redirects: up to three are followed, to another port too, with the range header kept; a
// fourth or one to another scheme ends the attempt after at most four requests.
TEST_F(DownloadTest, RedirectsAreFollowedThreeTimesAtMost) {
    testnet::TestHttpServer other;
    ASSERT_TRUE(other.Start());
    const std::string elsewhere =
        "http://127.0.0.1:" + std::to_string(other.port()) + "/moved/installer.exe";
    auto To = [](const std::string& location) {
        Behaviour b;
        b.redirect_to = location;
        return b;
    };
    server_.Serve("/hop1", "", {To("/hop2")});
    server_.Serve("/hop2", "", {To("hop3")}); // relative to the folder
    server_.Serve("/hop3", "", {To(elsewhere)});
    other.Serve("/moved/installer.exe", installer_, {DropAfter(kMiB), Behaviour{}});
    job_.remote_path = "/hop1";
    EXPECT_EQ(RunThread(), kTimerDone);
    EXPECT_TRUE(OnDisk() == installer_);
    const std::vector<Request> moved = other.requests_to("/moved/installer.exe");
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[1].header("Range"), "bytes=1048576-");

    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> hops; // path, Location
        const char* reason;
    };
    const Case cases[] = {
        {"loop", {{"/loop", "/loop"}}, "more than 3 redirects"},
        {"four hops", {{"/a", "/b"}, {"/b", "/c"}, {"/c", "/d"}, {"/d", "/e"}}, "redirects"},
        {"ftp", {{"/f", "ftp://127.0.0.1/installer.exe"}}, "not http or https"},
        {"file", {{"/g", "file:///etc/passwd"}}, "not http or https"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testnet::ScopedTestRoot::RemoveTree(LocalWindowsPath());
        for (const auto& [path, location] : c.hops) {
            server_.Serve(path, "", {To(location)});
        }
        server_.Serve("/e", installer_);
        job_.remote_path = c.hops[0].first;
        const size_t before = server_.requests().size();
        EXPECT_NE(
            logmode::DownloadToFile("127.0.0.1", job_.remote_path, LocalWindowsPath(), false, job_),
            0);
        EXPECT_NE(job_.failure().find(c.reason), std::string::npos) << job_.failure();
        EXPECT_LE(server_.requests().size() - before, 4u);
        EXPECT_TRUE(server_.requests_to("/e").empty());
        EXPECT_FALSE(testnet::ScopedTestRoot::Exists(LocalWindowsPath()));
    }
}

// A server that accepts and never answers, or stops sending: the stall rule ends the attempt
// (every byte that came kept); one that trickles keeps it going as long as bytes arrive.
TEST_F(DownloadTest, TheStallRuleEndsSilenceButNotASlowServer) {
    Behaviour silent;
    silent.stall_before_headers = true;
    Behaviour stalled_body;
    stalled_body.stall_after = kMiB + 10;
    struct Case {
        const char* what;
        Behaviour behaviour;
        size_t kept;
    };
    const Case cases[] = {
        {"no answer", silent, 0},
        {"body stops", stalled_body, static_cast<size_t>(kMiB) + 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PutOnDisk("");
        server_.Serve(remote_path_, installer_, {c.behaviour});
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NE(
            logmode::DownloadToFile("127.0.0.1", remote_path_, LocalWindowsPath(), false, job_), 0);
        // Nothing but the stall rule ends these; the margin is for a loaded machine sending
        // and writing the first MiB.
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(testnet::kStallMs + 8000));
        EXPECT_NE(job_.failure().find("sent nothing"), std::string::npos) << job_.failure();
        EXPECT_EQ(OnDisk().size(), c.kept);
    }

    Behaviour trickle;
    trickle.trickle_ms = testnet::kStallMs / 2;
    trickle.trickle_count = 5;
    server_.Serve(remote_path_, installer_, {trickle});
    PutOnDisk("");
    EXPECT_EQ(logmode::DownloadToFile("127.0.0.1", remote_path_, LocalWindowsPath(), false, job_),
              0)
        << job_.failure();
    EXPECT_TRUE(OnDisk() == installer_);
}

// A server whose accept queue is full lets the connect hang: the connect time-out ends it.
TEST_F(DownloadTest, AConnectThatNeverCompletesEndsAtTheConnectTimeOut) {
    uint16_t port = 0;
    const testnet::Socket listener = testnet::Listen(0, &port, 0);
    ASSERT_NE(listener, testnet::kNoSocket);
    const testnet::Socket filler = testnet::Connect(port); // the one place in the queue
    ASSERT_NE(filler, testnet::kNoSocket);
    job_.port = port;
    job_.limits.connect_timeout_ms = 500;
    job_.limits.stall_timeout_ms = 20000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(logmode::DownloadToFile("127.0.0.1", remote_path_, LocalWindowsPath(), false, job_),
              0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(400));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    EXPECT_EQ(job_.failure(), "the connection timed out");
    testnet::Close(filler);
    testnet::Close(listener);
}

// Runs of the thread end with the retry timer and a reason that names what failed.
TEST_F(DownloadTest, ARunThatGivesUpTellsWhy) {
    Behaviour not_found;
    not_found.error_status = 404;
    std::string wrong = installer_;
    wrong[7] ^= 1;
    struct Case {
        const char* what;
        std::string body;
        Behaviour behaviour;
        size_t requests;
        const char* reason;
    };
    const Case cases[] = {
        {"404", installer_, not_found, 4, "HTTP status 404"},
        {"cut to nothing", installer_, DropAfter(0), 4, "size not reached (0 of 3000000 bytes)"},
        {"digest", wrong, Behaviour{}, 1, "digest mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PutOnDisk("");
        server_.Serve(remote_path_, c.body, {c.behaviour});
        const size_t before = server_.requests().size();
        EXPECT_EQ(RunThread(), kTimerRetry);
        EXPECT_EQ(server_.requests().size() - before, c.requests);
        EXPECT_EQ(job_.failure(), c.reason);
        EXPECT_LE(OnDisk().size(), installer_.size());
        EXPECT_TRUE(c.behaviour.error_status == 0 || OnDisk().empty());
    }
    const uint16_t port = server_.port();
    server_.Stop();
    job_.port = port;
    EXPECT_EQ(RunThread(), kTimerRetry);
    EXPECT_EQ(job_.failure(), "connection refused");
    job_.server_host = "no-such-host.invalid";
    EXPECT_EQ(RunThread(), kTimerRetry);
    EXPECT_EQ(job_.failure(), "host not found");
}

TEST_F(DownloadTest, DownloadToFileRefusesEmptyArguments) {
    const std::string local = LocalWindowsPath();
    EXPECT_NE(logmode::DownloadToFile("", remote_path_, local, false, job_), 0);
    EXPECT_NE(logmode::DownloadToFile("127.0.0.1", "", local, false, job_), 0);
    EXPECT_NE(logmode::DownloadToFile("127.0.0.1", remote_path_, "", false, job_), 0);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DownloadTest, UnreachableServerFails) {
    server_.Stop();
    EXPECT_NE(logmode::DownloadToFile("127.0.0.1", remote_path_, LocalWindowsPath(), false, job_),
              0);
}

// A file whose writes fail in a given way a given number of times.
class FailingSink : public logmode::FileSink {
public:
    FailingSink(logmode::WriteError error, int failures, std::atomic<int>* attempts)
        : error_(error), failures_(failures), attempts_(attempts) {}
    int64_t size() override { return static_cast<int64_t>(data_.size()); }
    bool seek(int64_t offset) override { return offset == size(); }
    logmode::WriteError write(const void* data, size_t size) override {
        if ((*attempts_)++ < failures_) {
            return error_;
        }
        data_.append(static_cast<const char*>(data), size);
        return logmode::WriteError::None;
    }
    bool flush() override { return true; }

private:
    logmode::WriteError error_;
    int failures_;
    std::atomic<int>* attempts_;
    std::string data_;
};

TEST_F(DownloadTest, WriteFailureRules) {
    struct Case {
        const char* what;
        logmode::WriteError error;
        int failures;
        bool ok;
        int attempts; // write attempts for the single 1 MiB block
    };
    const Case cases[] = {
        {"not ready ends at once", logmode::WriteError::NotReady, 1000, false, 1},
        {"path not found ends at once", logmode::WriteError::PathNotFound, 1000, false, 1},
        {"ten other failures are retried", logmode::WriteError::Other, 10, true, 11},
        {"the eleventh failure ends it", logmode::WriteError::Other, 1000, false, 11},
    };
    const std::string block = installer_.substr(0, kMiB);
    server_.Serve("/block.bin", block);
    job_.expected_size = static_cast<uint32_t>(block.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> attempts{0};
        job_.open_sink = [&](const std::string&, bool) {
            return std::make_unique<FailingSink>(c.error, c.failures, &attempts);
        };
        const int result =
            logmode::DownloadToFile("127.0.0.1", "/block.bin", "C:\\x.bin", false, job_);
        EXPECT_EQ(result == 0, c.ok) << job_.failure();
        EXPECT_EQ(attempts.load(), c.attempts);
    }
}

// The default sink, with its write attempts counted.
class CountingSink : public logmode::FileSink {
public:
    CountingSink(std::unique_ptr<logmode::FileSink> real, std::atomic<int>* attempts)
        : real_(std::move(real)), attempts_(attempts) {}
    int64_t size() override { return real_->size(); }
    bool seek(int64_t offset) override { return real_->seek(offset); }
    logmode::WriteError write(const void* data, size_t size) override {
        ++*attempts_;
        return real_->write(data, size);
    }
    bool flush() override { return real_->flush(); }

private:
    std::unique_ptr<logmode::FileSink> real_;
    std::atomic<int>* attempts_;
};

// Writes that fail for real on Linux: /dev/full is a full disk (retried), /proc/self/mem at
// offset 0 (never mapped) fails with EIO, what a disk that stops answering gives (not ready).
// Under Wine the same devices are reached through Z:.
TEST_F(DownloadTest, RealWriteFailuresOfTheDefaultSink) {
    struct Case {
        const char* native;
        const char* wine;
        logmode::WriteError error;
        int attempts;
    };
    const Case cases[] = {
        {"/dev/full", "Z:\\dev\\full", logmode::WriteError::Other, 11},
        {"/proc/self/mem", "Z:\\proc\\self\\mem", logmode::WriteError::NotReady, 1},
    };
    server_.Serve("/block.bin", installer_.substr(0, 1000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.native);
        std::string path = c.native;
        std::unique_ptr<logmode::FileSink> probe = logmode::OpenFileSink(path, true);
        if (!probe) {
            path = c.wine;
            probe = logmode::OpenFileSink(path, true);
        }
        if (!probe) {
            GTEST_SKIP() << "no such device here";
        }
        EXPECT_EQ(probe->write("abc", 3), c.error);
        probe.reset();

        std::atomic<int> attempts{0};
        job_.open_sink = [&](const std::string& p, bool resume) {
            return std::make_unique<CountingSink>(logmode::OpenFileSink(p, resume), &attempts);
        };
        EXPECT_NE(logmode::DownloadToFile("127.0.0.1", "/block.bin", path, true, job_), 0);
        EXPECT_EQ(attempts.load(), c.attempts);
        EXPECT_EQ(job_.downloaded.load(), 0u);
    }
}

TEST_F(DownloadTest, ToWriteErrorKeepsEachKind) {
    struct Case {
        os::FileError from;
        logmode::WriteError to;
    };
    const Case cases[] = {
        {os::FileError::None, logmode::WriteError::None},
        {os::FileError::NotReady, logmode::WriteError::NotReady},
        {os::FileError::PathNotFound, logmode::WriteError::PathNotFound},
        {os::FileError::Other, logmode::WriteError::Other},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logmode::ToWriteError(c.from), c.to) << static_cast<int>(c.from);
    }
}

// A file that takes every write but whose flush fails: the block is not on disk.
class UnflushableSink : public logmode::FileSink {
public:
    explicit UnflushableSink(std::atomic<int>* writes) : writes_(writes) {}
    int64_t size() override { return 0; }
    bool seek(int64_t offset) override { return offset == 0; }
    logmode::WriteError write(const void*, size_t) override {
        ++*writes_;
        return logmode::WriteError::None;
    }
    bool flush() override { return false; }

private:
    std::atomic<int>* writes_;
};

TEST_F(DownloadTest, AFailedFlushEndsTheAttemptWithoutCountingTheBlock) {
    server_.Serve("/block.bin", installer_.substr(0, kMiB));
    std::atomic<int> writes{0};
    job_.open_sink = [&](const std::string&, bool) {
        return std::make_unique<UnflushableSink>(&writes);
    };
    EXPECT_NE(logmode::DownloadToFile("127.0.0.1", "/block.bin", "C:\\x.bin", false, job_), 0);
    EXPECT_EQ(writes.load(), 1); // written once, not appended again
    EXPECT_EQ(job_.downloaded.load(), 0u);
}

TEST_F(DownloadTest, RequestsCarryTheClientSettings) {
    server_.Serve(remote_path_, "<filelist />");
    std::string text;
    ASSERT_EQ(logmode::FetchText("127.0.0.1", remote_path_, server_.port(), {}, &text), 0);
    const std::vector<Request> requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, remote_path_);
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    EXPECT_EQ(requests[0].header("User-Agent"), "asynchttp");
    EXPECT_FALSE(requests[0].has_header("Referer"));
    EXPECT_EQ(requests[0].header("Pragma"), "no-cache");
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
    EXPECT_FALSE(requests[0].has_header("Proxy-Authorization"));
}

TEST_F(DownloadTest, FetchTextReturnsTheWholeBodyOnlyOfARealAnswer) {
    const std::string list = testnet::InstallerBytes(25000, 7);
    Behaviour error_page;
    error_page.error_status = 503;
    server_.Serve("/list", list);
    server_.Serve("/error", "", {error_page});
    std::string text;
    ASSERT_EQ(logmode::FetchText("127.0.0.1", "/list", server_.port(), {}, &text), 0);
    EXPECT_TRUE(text == list);
    struct Case {
        const char* path;
        const char* reason;
    };
    const Case cases[] = {{"/error", "HTTP status 503"}, {"/missing", "HTTP status 404"}};
    for (const Case& c : cases) {
        std::string reason;
        logmode::FetchOptions options;
        options.reason = &reason;
        text = "unchanged";
        EXPECT_NE(logmode::FetchText("127.0.0.1", c.path, server_.port(), {}, &text, options), 0);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(text, "unchanged");
    }
}

// The list fetch is bounded too: a silent server fails it by the stall rule, Cancel within
// 1 s of being set.
TEST_F(DownloadTest, FetchTextWaitsAreBoundedAndCancellable) {
    Behaviour silent;
    silent.stall_before_headers = true;
    server_.Serve("/list", "x", {silent});
    std::atomic<bool> cancel{false};
    std::string reason;
    logmode::FetchOptions options;
    options.limits.stall_timeout_ms = 500;
    options.cancel = &cancel;
    options.reason = &reason;
    std::string text;
    auto start = std::chrono::steady_clock::now();
    EXPECT_NE(logmode::FetchText("127.0.0.1", "/list", server_.port(), {}, &text, options), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(reason, "the server sent nothing for too long");

    options.limits.stall_timeout_ms = 20000;
    std::thread canceller([&] {
        server_.WaitForRequests(2, 10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        start = std::chrono::steady_clock::now();
        cancel = true;
    });
    EXPECT_NE(logmode::FetchText("127.0.0.1", "/list", server_.port(), {}, &text, options), 0);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(reason, "cancelled");
}

TEST_F(DownloadTest, FetchTextFailures) {
    std::string text = "unchanged";
    EXPECT_NE(logmode::FetchText("", "/list", server_.port(), {}, &text), 0);
    EXPECT_NE(logmode::FetchText("127.0.0.1", "", server_.port(), {}, &text), 0);
    server_.Serve("/cut", std::string(5000, 'x'), {DropAfter(10)});
    EXPECT_NE(logmode::FetchText("127.0.0.1", "/cut", server_.port(), {}, &text), 0);
    server_.Serve("/huge", std::string(1024 * 1024 + 1, 'x'));
    EXPECT_NE(logmode::FetchText("127.0.0.1", "/huge", server_.port(), {}, &text), 0);
    const uint16_t port = server_.port();
    server_.Stop();
    EXPECT_NE(logmode::FetchText("127.0.0.1", "/list", port, {}, &text), 0);
    EXPECT_EQ(text, "unchanged");
}

// The proxy is the test server itself, answering for a host name that only it knows, and asking
// for credentials first (as a real proxy does; WinINet sends them only after that).
TEST_F(DownloadTest, ProxySettingsSendRequestsThroughTheProxyWithCredentials) {
    server_.RequireProxyAuth("velmo", "s3cret:pw");
    server_.Serve(remote_path_, installer_, {DropAfter(kMiB), Behaviour{}});
    job_.proxy.enabled = true;
    job_.proxy.host = "127.0.0.1";
    job_.proxy.port = std::to_string(server_.port());
    job_.proxy.user = "velmo";
    job_.proxy.password = "s3cret:pw";
    job_.server_host = "updates.invalid";
    job_.port = logmode::kHttpPort;
    EXPECT_EQ(RunThread(), kTimerDone);
    EXPECT_TRUE(OnDisk() == installer_);

    const std::string expected = "Basic " + testnet::Base64("velmo:s3cret:pw");
    const std::vector<Request> requests = server_.requests();
    ASSERT_GE(requests.size(), 2u);
    size_t authorized = 0;
    for (const Request& r : requests) {
        EXPECT_EQ(r.authority, "updates.invalid");
        EXPECT_EQ(r.path, remote_path_);
        if (r.has_header("Proxy-Authorization")) {
            EXPECT_EQ(r.header("Proxy-Authorization"), expected);
            ++authorized;
        }
    }
    EXPECT_EQ(authorized, 2u); // both attempts of the resumed download got through
    EXPECT_EQ(server_.requests_to(remote_path_).back().header("Range"), "bytes=1048576-");
}

TEST_F(DownloadTest, ProxyWithoutCredentialsSendsNone) {
    server_.Serve("/list", "hello");
    logmode::ProxySettings proxy;
    proxy.enabled = true;
    proxy.host = "127.0.0.1";
    proxy.port = std::to_string(server_.port());
    proxy.user = "velmo"; // no password: no credentials at all
    std::string text;
    ASSERT_EQ(logmode::FetchText("updates.invalid", "/list", logmode::kHttpPort, proxy, &text), 0);
    EXPECT_EQ(text, "hello");
    const std::vector<Request> requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].authority, "updates.invalid");
    EXPECT_EQ(requests[0].path, "/list");
    EXPECT_FALSE(requests[0].has_header("Proxy-Authorization"));
}

TEST_F(DownloadTest, AnUnsafeLocalNameIsNeverWritten) {
    server_.Serve(remote_path_, installer_);
    job_.local_file_name = "..\\evil.exe";
    logmode::DownloadThread(job_);
    EXPECT_EQ(sink_.timers(), std::vector<int>{kTimerCancelled});
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(testnet::ScopedTestRoot::Exists("C:\\DEDERIZAVOD\\evil.exe"));
}

} // namespace
