#include "logmode/status_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using logmode::kWaitingText;

TEST(StatusLineTest, DownloadTextCarriesTheCountOnceTheTotalIsKnown) {
    EXPECT_EQ(logmode::DownloadText(0, 0), "Download");
    EXPECT_EQ(logmode::DownloadText(614400, 3000000), "Download 614400 / 3000000");
    EXPECT_EQ(logmode::DownloadText(4294967295u, 4294967295u), "Download 4294967295 / 4294967295");
}

// The line under the bar through one download: what each event leaves it saying.
TEST(StatusLineTest, TheReasonShowsUntilBytesComeAndSilenceSaysWaiting) {
    struct Step {
        const char* what;
        const char* failed; // non-null: an attempt failed with this reason
        uint64_t received;
        uint32_t silent_ms;
        const char* text;
    };
    const Step steps[] = {
        {"bytes flow", nullptr, 1000, 10, ""},
        {"silent 4.9 s", nullptr, 1000, 4999, ""},
        {"silent 5 s", nullptr, 1000, 5000, kWaitingText},
        {"still silent", nullptr, 1000, 9000, kWaitingText},
        {"the attempt fails", "the server sent nothing for too long", 1000, 0, nullptr},
        {"the next attempt starts", nullptr, 1000, 50, "the server sent nothing for too long"},
        {"no attempt runs (pause)", nullptr, 1000, 0, "the server sent nothing for too long"},
        {"silent again", nullptr, 1000, 5200, kWaitingText},
        {"bytes come", nullptr, 1500, 0, ""},
        {"a failure", "HTTP status 404", 1500, 0, nullptr},
        {"a restart from 0", nullptr, 0, 20, ""},
    };
    logmode::StatusLine line;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.failed != nullptr) {
            line.AttemptFailed(step.failed, step.received);
            EXPECT_EQ(line.text(), step.failed);
            continue;
        }
        line.Update(step.received, step.silent_ms);
        EXPECT_EQ(line.text(), step.text);
    }
}

} // namespace
