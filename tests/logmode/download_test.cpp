#include "logmode/download.h"

#include "tests/logmode/support/download_fixture.h"

#include <gtest/gtest.h>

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
    const std::vector<Request> requests = server_.requests_to(remote_path_);
    ASSERT_EQ(requests.size(), 5u);
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(requests[i].header("Range"), "bytes=1048576-") << i;
    }
    EXPECT_TRUE(OnDisk() == installer_);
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

TEST_F(DownloadTest, CancelWhileTheServerStallsEndsWhenTheThreadNextLooks) {
    Behaviour stall;
    stall.stall_before_headers = true;
    server_.Serve(remote_path_, installer_, {stall});
    sink_.Clear();
    std::thread thread(logmode::DownloadThreadMain, &job_);
    ASSERT_TRUE(server_.WaitForRequests(1, 10000));
    job_.cancel = true;
    EXPECT_FALSE(sink_.WaitTimer(300)); // still waiting for the server
    server_.ReleaseStall();
    EXPECT_TRUE(sink_.WaitTimer(20000));
    thread.join();
    EXPECT_EQ(sink_.timers(), std::vector<int>{kTimerCancelled});
}

TEST_F(DownloadTest, CancelBeforeTheRequestSendsNothing) {
    server_.Serve(remote_path_, installer_);
    job_.cancel = true;
    logmode::DownloadThread(job_);
    EXPECT_EQ(sink_.timers(), std::vector<int>{kTimerCancelled});
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DownloadTest, ARangeTheServerIgnoresIsAppendedAndTheNextRunStartsAfresh) {
    PutOnDisk(installer_.substr(0, kMiB));
    Behaviour ignore;
    ignore.ignore_range = true;
    server_.Serve(remote_path_, installer_, {ignore});
    EXPECT_EQ(RunThread(), kTimerRetry);
    EXPECT_EQ(OnDisk().size(), kMiB + installer_.size());

    EXPECT_EQ(RunThread(), kTimerDone);
    const std::vector<Request> requests = server_.requests_to(remote_path_);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), "bytes=1048576-");
    EXPECT_FALSE(requests[1].has_header("Range"));
    EXPECT_TRUE(OnDisk() == installer_);
}

TEST_F(DownloadTest, BodiesThatDoNotMatchTheirLengthFail) {
    struct Case {
        const char* what;
        Behaviour behaviour;
        bool ok;
        size_t written;
    };
    Behaviour missing;
    missing.omit_length = true;
    Behaviour longer;
    longer.length_delta = 100;
    Behaviour error_page;
    error_page.error_status = 500;
    const Case cases[] = {
        {"right length", Behaviour{}, true, installer_.size()},
        {"no length", missing, false, installer_.size()},
        {"length too large", longer, false, installer_.size()},
        {"cut after 1000 bytes", DropAfter(1000), false, 1000},
        // The status is not judged: the page is the body, the size check catches it later.
        {"error page", error_page, true, error_page.error_body.size()},
    };
    testnet::ScopedTestRoot::WriteFile(LocalWindowsPath(), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_.Serve(remote_path_, installer_, {c.behaviour});
        const int result =
            logmode::DownloadToFile("127.0.0.1", remote_path_, LocalWindowsPath(), false, job_);
        EXPECT_EQ(result == 0, c.ok) << result;
        EXPECT_EQ(OnDisk().size(), c.written);
    }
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> attempts{0};
        job_.open_sink = [&](const std::string&, bool) {
            return std::make_unique<FailingSink>(c.error, c.failures, &attempts);
        };
        const int result =
            logmode::DownloadToFile("127.0.0.1", "/block.bin", "C:\\x.bin", false, job_);
        EXPECT_EQ(result == 0, c.ok);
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
    server_.Serve(remote_path_, installer_);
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

TEST_F(DownloadTest, FetchTextReturnsTheWholeBodyAlsoOfAnErrorPage) {
    const std::string list = testnet::InstallerBytes(25000, 7);
    Behaviour error_page;
    error_page.error_status = 503;
    server_.Serve("/list", list);
    server_.Serve("/error", "", {error_page});
    std::string text;
    ASSERT_EQ(logmode::FetchText("127.0.0.1", "/list", server_.port(), {}, &text), 0);
    EXPECT_TRUE(text == list);
    ASSERT_EQ(logmode::FetchText("127.0.0.1", "/error", server_.port(), {}, &text), 0);
    EXPECT_EQ(text, error_page.error_body);
    ASSERT_EQ(logmode::FetchText("127.0.0.1", "/missing", server_.port(), {}, &text), 0);
    EXPECT_NE(text.find("not found"), std::string::npos);
}

TEST_F(DownloadTest, FetchTextFailures) {
    std::string text = "unchanged";
    EXPECT_NE(logmode::FetchText("", "/list", server_.port(), {}, &text), 0);
    EXPECT_NE(logmode::FetchText("127.0.0.1", "", server_.port(), {}, &text), 0);
    server_.Serve("/cut", std::string(5000, 'x'), {DropAfter(10)});
    EXPECT_NE(logmode::FetchText("127.0.0.1", "/cut", server_.port(), {}, &text), 0);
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
