// The steps of opening the update dialog that do not depend on a dialog: delete old installers,
// fetch and parse the list, choose the newest entry, compare it with the installed version and
// fill the update job. The front end then shows the message or starts DownloadThread.
#pragma once

#include "logmode/download.h"

#include <string>

namespace logmode {

inline constexpr char kUpdateCaption[] = "Update";
inline constexpr char kLatestVersionText[] = "the latest version.";
// Names where SERVER is read on this system.
extern const char kNoServerText[];
// Followed by the reason: "The update list could not be fetched: HTTP status 404."
inline constexpr char kListUnavailableText[] = "The update list could not be fetched";
inline constexpr char kUnsafeNameText[] =
    "The update list names an installer file that is not allowed; nothing was downloaded.";
inline constexpr char kNoDigestText[] =
    "The update list entry carries no valid digest; nothing was downloaded.";
inline constexpr char kListPath[] = "/VELMO_UPDATE/Download/ins_J2534.aspx";

enum class FlowOutcome {
    Download,        // the job is filled: start DownloadThread
    Latest,          // nothing newer: show kLatestVersionText, result 0
    NoServer,        // SERVER is not set: show the message, result 0, nothing changed
    ListUnavailable, // the list could not be fetched at all: show the message, result 0
    BadEntry,        // the installer entry is unusable (unsafe name, no digest): message, result 0
    Cancelled,       // job.cancel was set during the list fetch
};

struct FlowResult {
    FlowOutcome outcome = FlowOutcome::Latest;
    std::string message; // the text to show; empty for Download
};

// server_host: SERVER of section UPDATE (empty: NoServer, and nothing is deleted or fetched).
// Uses job.port, job.update_folder, job.limits, job.make_client and job.cancel (which ends the
// list fetch); sets job.proxy = proxy. On Download the job's request fields are filled and its
// counters and cancel request are cleared.
FlowResult PrepareUpdate(UpdateJob& job, const std::string& server_host,
                         const ProxySettings& proxy);

} // namespace logmode
