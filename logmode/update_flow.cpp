#include "logmode/update_flow.h"

#include "logmode/old_installers.h"
#include "logmode/update_list.h"
#include "os/clock.h"

namespace logmode {
namespace {

FlowResult Result(FlowOutcome outcome, const char* message) {
    return {outcome, message};
}

} // namespace

FlowResult PrepareUpdate(UpdateJob& job, const std::string& server_host,
                         const ProxySettings& proxy) {
    if (server_host.empty()) {
        return Result(FlowOutcome::NoServer, kNoServerText);
    }
    job.proxy = proxy;
    DeleteOldInstallers(job.update_folder, os::unix_time_ms());

    std::string text;
    std::string reason;
    FetchOptions options;
    options.limits = job.limits;
    options.cancel = &job.cancel;
    options.make_client = job.make_client;
    options.reason = &reason;
    if (FetchText(server_host, kListPath, job.port, proxy, &text, options) != 0) {
        if (job.cancel.load()) {
            return Result(FlowOutcome::Cancelled, "cancelled.");
        }
        return {FlowOutcome::ListUnavailable,
                std::string(kListUnavailableText) + ": " + reason + "."};
    }
    const std::vector<UpdateEntry> entries = ParseUpdateList(text);
    const std::optional<Choice> choice = ChooseNewest(entries);
    const std::string newest = choice ? entries[choice->chosen].version : std::string();
    if (newest.compare(ReadInstalledVersion()) <= 0) {
        return Result(FlowOutcome::Latest, kLatestVersionText);
    }

    const UpdateEntry& installer = entries[choice->installer];
    const std::string name = LocalFileName(installer.remote_path);
    if (!IsSafeLocalFileName(name)) {
        return Result(FlowOutcome::BadEntry, kUnsafeNameText);
    }
    // Without a digest the download could never be verified and would be retried for ever.
    const std::string digest = ExpectedDigest(installer.remote_path);
    if (!IsDigestText(digest)) {
        return Result(FlowOutcome::BadEntry, kNoDigestText);
    }
    job.server_host = entries[choice->chosen].host;
    job.remote_path = installer.remote_path;
    job.expected_size = installer.size;
    job.local_file_name = name;
    job.expected_digest = digest;
    job.downloaded = 0;
    job.total = 0;
    job.cancel = false;
    return {FlowOutcome::Download, {}};
}

} // namespace logmode
