#include "logmode/update_flow.h"

#include "logmode/settings.h"
#include "logmode/update_list.h"
#include "tests/logmode/support/download_fixture.h"

#include <gtest/gtest.h>

namespace {

using logmode::FlowOutcome;
using testnet::Behaviour;
using testnet::Request;
using testnet::ScopedTestRoot;

std::string Entry(const std::string& location, const std::string& name, size_t size) {
    return "<filelist location=\"" + location + "\" name=\"" + name + "\" size_bytes=\"" +
           std::to_string(size) + "\" />\r\n";
}

class UpdateFlowTest : public testnet::DownloadFixture {
protected:
    void ServeList(const std::string& entries) {
        server_.Serve(logmode::kListPath,
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<files>\r\n" + entries +
                          "</files>\r\n");
    }
    std::string Name() const { return "J2534_20.05.13.01_" + digest_ + ".exe"; }

    logmode::FlowResult Prepare(const std::string& server = "127.0.0.1") {
        job_.server_host.clear();
        job_.remote_path.clear();
        job_.local_file_name.clear();
        job_.expected_digest.clear();
        job_.expected_size = 0;
        return logmode::PrepareUpdate(job_, server, logmode::ReadProxySettings());
    }
};

TEST_F(UpdateFlowTest, TwoEntriesOfTheSameVersionPickTheSecond) {
    ServeList(Entry("http://127.0.0.1/first/", Name(), installer_.size()) +
              Entry("http://127.0.0.1/second/", Name(), installer_.size()));
    const std::string second = "/second/" + Name();
    server_.Serve(second, installer_);

    const logmode::FlowResult result = Prepare();
    ASSERT_EQ(result.outcome, FlowOutcome::Download) << result.message;
    EXPECT_EQ(job_.server_host, "127.0.0.1");
    EXPECT_EQ(job_.remote_path, second);
    EXPECT_EQ(job_.local_file_name, "20.05.13.01_" + digest_ + ".exe");
    EXPECT_EQ(job_.expected_digest, digest_);
    EXPECT_EQ(job_.expected_size, installer_.size());

    EXPECT_EQ(RunThread(), logmode::kTimerDone);
    EXPECT_EQ(server_.requests_to(second).size(), 1u);
    EXPECT_TRUE(ScopedTestRoot::ReadFile("C:\\DEDERIZAVOD\\UpdateFile\\20.05.13.01_" + digest_ +
                                         ".exe") == installer_);
}

TEST_F(UpdateFlowTest, InstalledVersionDecides) {
    struct Case {
        const char* installed; // content of DownloadedVersion.dat, nullptr: no file
        FlowOutcome outcome;
    };
    const Case cases[] = {
        {"202005131", FlowOutcome::Latest},   // 20051301, the same
        {"202105131", FlowOutcome::Latest},   // 21051301, newer than the list
        {"202005121", FlowOutcome::Download}, // 20051201, older
        {nullptr, FlowOutcome::Download},
    };
    ServeList(Entry("http://127.0.0.1/d/", Name(), installer_.size()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installed == nullptr ? "no file" : c.installed);
        ScopedTestRoot::RemoveTree(logmode::kInstalledVersionFile);
        if (c.installed != nullptr) {
            ScopedTestRoot::WriteFile(logmode::kInstalledVersionFile, c.installed);
        }
        const logmode::FlowResult result = Prepare();
        EXPECT_EQ(result.outcome, c.outcome);
        if (c.outcome == FlowOutcome::Latest) {
            EXPECT_EQ(result.message, "the latest version.");
        }
    }
    // Only the list was asked for: deciding never downloads.
    for (const Request& r : server_.requests()) {
        EXPECT_EQ(r.path, logmode::kListPath);
    }
}

TEST_F(UpdateFlowTest, ListsWithoutEntriesAreTheLatestVersion) {
    struct Case {
        const char* what;
        std::string body;
        std::vector<Behaviour> script;
    };
    const Case cases[] = {
        {"no entries", "<files></files>", {}},
        {"only a malformed version",
         Entry("http://127.0.0.1/d/", "J2534_zz.05.13.01_" + digest_ + ".exe", 5),
         {}},
        {"entry without size",
         "<filelist location=\"http://127.0.0.1/d/\" name=\"" + Name() + "\">",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_.Serve(logmode::kListPath, c.body, c.script);
        const logmode::FlowResult result = Prepare();
        EXPECT_EQ(result.outcome, FlowOutcome::Latest);
        EXPECT_EQ(result.message, logmode::kLatestVersionText);
    }
}

TEST_F(UpdateFlowTest, NoServerAndNoListAreReportedPlainly) {
    ScopedTestRoot::WriteFile("C:\\DEDERIZAVOD\\UpdateFile\\keep.exe", "x");
    logmode::FlowResult result = Prepare("");
    EXPECT_EQ(result.outcome, FlowOutcome::NoServer);
    EXPECT_EQ(result.message, logmode::kNoServerText);
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_TRUE(ScopedTestRoot::Exists("C:\\DEDERIZAVOD\\UpdateFile\\keep.exe"));

    Behaviour not_found;
    not_found.error_status = 404;
    Behaviour server_error;
    server_error.error_status = 500;
    Behaviour silent;
    silent.stall_before_headers = true;
    struct Case {
        const char* what;
        Behaviour behaviour;
        const char* message;
    };
    const Case cases[] = {
        {"404", not_found, "The update list could not be fetched: HTTP status 404."},
        {"500", server_error, "The update list could not be fetched: HTTP status 500."},
        {"silent", silent,
         "The update list could not be fetched: the server sent nothing for too long."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_.Serve(logmode::kListPath, "<filelist", {c.behaviour});
        result = Prepare();
        EXPECT_EQ(result.outcome, FlowOutcome::ListUnavailable);
        EXPECT_EQ(result.message, c.message);
    }

    server_.Stop();
    result = Prepare();
    EXPECT_EQ(result.outcome, FlowOutcome::ListUnavailable);
    EXPECT_EQ(result.message, "The update list could not be fetched: connection refused.");
}

TEST_F(UpdateFlowTest, CancelEndsAStalledListFetch) {
    Behaviour silent;
    silent.stall_before_headers = true;
    server_.Serve(logmode::kListPath, "<filelist", {silent});
    job_.limits.stall_timeout_ms = 20000;
    std::chrono::steady_clock::time_point cancelled;
    std::thread canceller([&] {
        server_.WaitForRequests(1, 10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancelled = std::chrono::steady_clock::now();
        job_.cancel = true;
    });
    const logmode::FlowResult result = Prepare();
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(1));
    EXPECT_EQ(result.outcome, FlowOutcome::Cancelled);
}

TEST_F(UpdateFlowTest, HostileFileNamesWriteNothingOutsideUpdateFile) {
    const char* hostile[] = {
        "V_20.05.13.01_J2534_..\\..\\evil_",
        "V_20.05.13.01_J2534_../../evil_",
        "V_20.05.13.01_J2534_C:\\evil_",
        "V_20.05.13.01_J2534_NUL.",
    };
    for (const char* prefix : hostile) {
        SCOPED_TRACE(prefix);
        const std::string name = std::string(prefix) + digest_ + ".exe";
        // The name goes into the location path, where a "/" keeps its meaning.
        ServeList(Entry("http://127.0.0.1/d/", name, installer_.size()));
        server_.Serve("/d/" + name, installer_);
        const size_t before = server_.requests().size();
        const logmode::FlowResult result = Prepare();
        EXPECT_EQ(result.outcome, FlowOutcome::BadEntry);
        EXPECT_EQ(result.message, logmode::kUnsafeNameText);
        EXPECT_EQ(server_.requests().size(), before + 1); // the list only
    }
    EXPECT_FALSE(ScopedTestRoot::Exists("C:\\evil_" + digest_ + ".exe"));
    EXPECT_FALSE(ScopedTestRoot::Exists("C:\\DEDERIZAVOD\\evil_" + digest_ + ".exe"));
    EXPECT_FALSE(ScopedTestRoot::Exists("C:\\DEDERIZAVOD\\UpdateFile"));
}

TEST_F(UpdateFlowTest, AnEntryWithoutADigestIsRefused) {
    ServeList(Entry("http://127.0.0.1/d/", "J2534_20.05.13.01.exe", installer_.size()));
    const logmode::FlowResult result = Prepare();
    EXPECT_EQ(result.outcome, FlowOutcome::BadEntry);
    EXPECT_EQ(result.message, logmode::kNoDigestText);
}

TEST_F(UpdateFlowTest, TheProxyFileSendsTheWholeUpdateThroughTheProxy) {
    server_.RequireProxyAuth("velmo", "pw");
    ServeList(Entry("http://updates.invalid/d/", Name(), installer_.size()));
    server_.Serve("/d/" + Name(), installer_);
    ScopedTestRoot::WriteFile("C:\\DEDERIZAVOD\\NetCfgFroxy.ini",
                              "[PROXY]\r\nSET=TRUE\r\nIP=127.0.0.1\r\nPORT=" +
                                  std::to_string(server_.port()) + "\r\nID=velmo\r\nPW=pw\r\n");
    job_.port = logmode::kHttpPort;
    const logmode::FlowResult result = Prepare("updates.invalid");
    ASSERT_EQ(result.outcome, FlowOutcome::Download) << result.message;
    EXPECT_EQ(RunThread(), logmode::kTimerDone);

    const std::vector<Request> list = server_.requests_to(logmode::kListPath);
    const std::vector<Request> download = server_.requests_to("/d/" + Name());
    ASSERT_FALSE(list.empty());
    ASSERT_FALSE(download.empty());
    const std::string expected = "Basic " + testnet::Base64("velmo:pw");
    EXPECT_EQ(list.back().header("Proxy-Authorization"), expected);
    EXPECT_EQ(download.back().header("Proxy-Authorization"), expected);
    EXPECT_EQ(download.back().authority, "updates.invalid");
    EXPECT_EQ(list.back().authority, "updates.invalid");
}

} // namespace
