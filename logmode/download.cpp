#include "logmode/download.h"

#include "logmode/response_rule.h"
#include "logmode/sha1.h"
#include "logmode/update_list.h"
#include "logmode/url.h"
#include "os/debug.h"
#include "os/event.h"
#include "os/file.h"
#include "os/thread.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace logmode {
namespace {

constexpr size_t kTextPiece = 1024;
constexpr size_t kTextGrowth = 10240;
constexpr size_t kMaxTextSize = 1024 * 1024; // the update list
constexpr size_t kBlockSize = 1048576;
constexpr int kMaxWriteFailures = 10;
constexpr int kAttemptsWithoutProgress = 3;

// Failure codes of FetchText and DownloadToFile (0 is success).
enum Failure : int {
    kBadArguments = 1,
    kClientFailed = 2,
    kSendFailed = 3,
    kReadFailed = 4,
    kFileOpenFailed = 5,
    kWriteFailed = 6,
    kLengthMismatch = 7,
    kRefusedAnswer = 8,
};

void Report(UpdateJob& job) {
    if (job.sink != nullptr) {
        job.sink->Progress(job.downloaded.load(), job.total.load());
    }
}

void AttemptFailed(UpdateJob& job) {
    if (job.sink != nullptr) {
        job.sink->AttemptFailed(job.failure());
    }
}

void Finish(UpdateJob& job, int timer) {
    if (job.sink != nullptr) {
        job.sink->SetTimer(timer);
    }
}

bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load();
}

bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request of one attempt: where it goes first, what it carries, how it waits.
struct OutgoingRequest {
    HttpTarget target;
    std::string extra_header; // empty: none
    const ProxySettings* proxy = nullptr;
    HttpLimits limits;
    const std::atomic<bool>* cancel = nullptr;
    const MakeClient* make_client = nullptr;
};

// Sends the GET and follows redirects, at most kMaxRedirects of them, to http or https only.
// On success *client holds the final answer, whatever its status; else *reason says why.
int OpenAnswer(const OutgoingRequest& request, std::unique_ptr<HttpClient>* client,
               std::string* reason) {
    HttpTarget target = request.target;
    for (int redirects = 0;; ++redirects) {
        if (Cancelled(request.cancel)) {
            *reason = HttpErrorText(HttpError::Cancelled);
            return kSendFailed;
        }
        std::unique_ptr<HttpClient> c = (*request.make_client)();
        if (!c || !c->open(*request.proxy, request.limits, request.cancel) ||
            !c->connect(target.host, target.port, target.secure) || !c->open_request(target.path) ||
            (!request.extra_header.empty() && !c->add_header(request.extra_header))) {
            *reason = HttpErrorText(c ? c->error() : HttpError::Failed);
            return kClientFailed;
        }
        if (!c->send()) {
            *reason = HttpErrorText(c->error());
            return kSendFailed;
        }
        const int status = c->status();
        if (!IsRedirect(status)) {
            *client = std::move(c);
            return 0;
        }
        if (redirects == kMaxRedirects) {
            *reason = "more than " + std::to_string(kMaxRedirects) + " redirects";
            return kRefusedAnswer;
        }
        HttpTarget next;
        if (!ResolveLocation(target, c->header("Location"), &next)) {
            *reason = "a redirect to an address that is not http or https";
            return kRefusedAnswer;
        }
        target = std::move(next);
    }
}

// Writes one piece with the retry rules: a disk that is not ready or a vanished folder ends the
// download at once, other failures are retried after 50 ms, more than 10 of them end it too.
bool WritePiece(FileSink& file, const uint8_t* data, size_t size) {
    int failures = 0;
    for (;;) {
        const WriteError error = file.write(data, size);
        os::pump_thread_messages(1);
        if (error == WriteError::None) {
            // A block the disk did not take is not written, whatever write said: the attempt
            // ends and the next one resumes from what is on disk. Writing the piece again
            // would append it twice.
            return file.flush();
        }
        if (error == WriteError::NotReady || error == WriteError::PathNotFound) {
            return false;
        }
        if (++failures > kMaxWriteFailures) {
            return false;
        }
        os::sleep_ms(50);
    }
}

// The running attempt as the front end sees it: when its last byte came (or it started).
class AttemptClock {
public:
    explicit AttemptClock(UpdateJob& job) : job_(job) {
        byte_came();
        job_.attempting = true;
    }
    ~AttemptClock() { job_.attempting = false; }
    AttemptClock(const AttemptClock&) = delete;
    AttemptClock& operator=(const AttemptClock&) = delete;
    void byte_came() { job_.last_byte_ms = os::tick_ms(); }

private:
    UpdateJob& job_;
};

int Fail(UpdateJob& job, int code, std::string reason) {
    job.set_failure(std::move(reason));
    return code;
}

std::string SizeNotReached(int64_t have, uint32_t listed) {
    return "size not reached (" + std::to_string(have) + " of " + std::to_string(listed) +
           " bytes)";
}

// Size of the file on disk, 0 when there is none.
int64_t SizeOnDisk(const std::string& path) {
    os::File file;
    if (!file.open_read(path.c_str())) {
        return 0;
    }
    return std::max<int64_t>(file.size(), 0);
}

} // namespace

const char* HttpErrorText(HttpError error) {
    switch (error) {
    case HttpError::None:
        break;
    case HttpError::HostNotFound:
        return "host not found";
    case HttpError::ConnectionRefused:
        return "connection refused";
    case HttpError::ConnectTimeout:
        return "the connection timed out";
    case HttpError::Stalled:
        return "the server sent nothing for too long";
    case HttpError::Cancelled:
        return "cancelled";
    case HttpError::Failed:
        break;
    }
    return "the connection failed";
}

int FetchText(const std::string& host, const std::string& path, uint16_t port,
              const ProxySettings& proxy, std::string* text, const FetchOptions& options) {
    std::string reason;
    const int result = [&] {
        if (host.empty() || path.empty()) {
            reason = "no server or path";
            return static_cast<int>(kBadArguments);
        }
        OutgoingRequest request;
        request.target.host = host;
        request.target.port = port;
        request.target.path = path;
        request.proxy = &proxy;
        request.limits = options.limits;
        request.cancel = options.cancel;
        request.make_client = &options.make_client;
        std::unique_ptr<HttpClient> client;
        if (const int failed = OpenAnswer(request, &client, &reason)) {
            return failed;
        }
        const int status = client->status();
        if (status < 200 || status > 299) {
            reason = StatusReason(status);
            return static_cast<int>(kRefusedAnswer);
        }
        std::string body;
        body.reserve(kTextGrowth);
        char piece[kTextPiece];
        for (;;) {
            const long got = client->read(piece, sizeof piece);
            if (got < 0) {
                reason = HttpErrorText(client->error());
                return static_cast<int>(kReadFailed);
            }
            if (got == 0) {
                break;
            }
            if (body.size() + static_cast<size_t>(got) > kMaxTextSize) {
                // A list of twenty entries is a few kilobytes: this is no update list.
                reason = "the answer is longer than 1 MiB";
                return static_cast<int>(kReadFailed);
            }
            if (body.size() + static_cast<size_t>(got) > body.capacity()) {
                body.reserve(body.capacity() + kTextGrowth);
            }
            body.append(piece, static_cast<size_t>(got));
        }
        client->close();
        // The body is UTF-8 and stays so: the list parser only looks at ASCII markers.
        *text = std::move(body);
        return 0;
    }();
    if (result != 0 && options.reason != nullptr) {
        *options.reason = reason;
    }
    return result;
}

int DownloadToFile(const std::string& host, const std::string& remote_path,
                   const std::string& local_path, bool resume, UpdateJob& job) {
    if (local_path.empty() || host.empty() || remote_path.empty()) {
        return Fail(job, kBadArguments, "no server, path or file");
    }
    AttemptClock attempt(job);
    // A resume asks for what follows the bytes on disk; the file is kept as it is until the
    // answer says what to do with it.
    std::unique_ptr<FileSink> file;
    int64_t offset = 0;
    if (resume) {
        file = job.open_sink(local_path, true);
        if (!file) {
            return Fail(job, kFileOpenFailed, "the installer file could not be opened");
        }
        offset = file->size();
        if (offset <= 0 || !file->seek(offset)) {
            offset = 0;
        }
    }
    OutgoingRequest request;
    request.target.host = host;
    request.target.port = job.port;
    request.target.path = remote_path;
    if (offset > 0) {
        char range[48];
        std::snprintf(range, sizeof range, "Range:bytes=%lld-", static_cast<long long>(offset));
        request.extra_header = range;
    }
    request.proxy = &job.proxy;
    request.limits = job.limits;
    request.cancel = &job.cancel;
    request.make_client = &job.make_client;
    std::unique_ptr<HttpClient> client;
    std::string reason;
    if (const int failed = OpenAnswer(request, &client, &reason)) {
        return job.cancel.load() ? 0 : Fail(job, failed, reason);
    }

    ResponseFacts facts;
    facts.status = client->status();
    facts.content_length = client->content_length();
    const std::string content_range = client->header("Content-Range");
    facts.content_range = content_range;
    facts.listed_size = job.expected_size;
    facts.file_size = offset;
    const BodyPlan plan = PlanBody(facts);
    if (plan.action == BodyAction::Fail) {
        return Fail(job, kRefusedAnswer, plan.reason);
    }
    if (plan.action == BodyAction::Replace && (!file || file->size() != 0)) {
        file.reset();
        file = job.open_sink(local_path, false);
        if (!file) {
            return Fail(job, kFileOpenFailed, "the installer file could not be opened");
        }
    }
    job.downloaded = static_cast<uint64_t>(plan.start);
    job.received = static_cast<uint64_t>(plan.start);
    Report(job);

    const int64_t allowed = plan.end - plan.start;
    std::vector<uint8_t> block(kBlockSize);
    size_t held = 0;      // received into block, not yet written
    int64_t received = 0; // of this answer, written or held
    // Writes what the block holds: every way out of the attempt goes through here, so the next
    // attempt resumes after every byte that came.
    const auto write_held = [&]() {
        const bool ok = held == 0 || WritePiece(*file, block.data(), held);
        if (ok) {
            job.downloaded = static_cast<uint64_t>(plan.start + received);
            Report(job);
        }
        held = 0;
        return ok;
    };
    const auto write_failed = [&] {
        return Fail(job, kWriteFailed, "the installer file could not be written");
    };
    for (;;) {
        if (job.cancel.load()) {
            return write_held() ? 0 : write_failed();
        }
        const long got = client->read(block.data() + held, block.size() - held);
        if (got < 0) {
            if (!write_held()) {
                return write_failed();
            }
            if (job.cancel.load()) {
                return 0;
            }
            const HttpError error = client->error();
            return Fail(job, kReadFailed,
                        error == HttpError::Failed
                            ? SizeNotReached(plan.start + received, job.expected_size)
                            : HttpErrorText(error));
        }
        if (got == 0) {
            break;
        }
        attempt.byte_came();
        // Bytes past the listed size never reach the file.
        const auto usable = static_cast<size_t>(std::min<int64_t>(got, allowed - received));
        held += usable;
        received += static_cast<int64_t>(usable);
        job.received = static_cast<uint64_t>(plan.start + received);
        if (usable < static_cast<size_t>(got)) {
            if (!write_held()) {
                return write_failed();
            }
            return Fail(job, kRefusedAnswer, kMoreThanListed);
        }
        if (held == block.size() && !write_held()) {
            return write_failed();
        }
    }
    if (!write_held()) {
        return write_failed();
    }
    client->close();
    file.reset();
    const int64_t size = plan.start + received;
    if (size != static_cast<int64_t>(job.expected_size) || received != allowed) {
        return Fail(job, kLengthMismatch, SizeNotReached(size, job.expected_size));
    }
    if (facts.content_length < 0) {
        // Without a length the body's end cannot be told from a lost connection; the size and
        // digest of the file decide.
        return Fail(job, kLengthMismatch, "the server's answer has no length");
    }
    return 0;
}

std::string InstallerPath(const UpdateJob& job) {
    return job.update_folder + "\\" + job.local_file_name;
}

void DownloadThread(UpdateJob& job) {
    job.total = job.expected_size;
    job.set_failure({});

    // The name comes from the server: a name that could leave the update folder is never used.
    if (!IsSafeLocalFileName(job.local_file_name)) {
        os::debug_output("VelmoJ2534LogMode: installer name refused\n");
        job.downloaded = 0;
        Finish(job, kTimerCancelled);
        return;
    }
    os::create_directory(job.update_folder.c_str());
    const std::string path = InstallerPath(job);
    if (job.sink != nullptr) {
        job.sink->InstallerPath(path);
    }
    const auto listed = static_cast<int64_t>(job.expected_size);

    // The position shows what is on disk from the start, so a retry does not show 0 first.
    const int64_t existing = SizeOnDisk(path);
    job.downloaded = static_cast<uint64_t>(std::min(existing, listed));
    job.received = job.downloaded.load();
    Report(job);

    bool resume = false;
    if (existing == listed) {
        std::string digest;
        if (FileDigestHex(path, &digest) && digest == job.expected_digest) {
            Finish(job, kTimerDone);
            return;
        }
    } else if (existing > 0 && existing < listed) {
        resume = true;
    }

    if (job.cancel.load()) {
        Finish(job, kTimerCancelled);
        return;
    }
    int result = DownloadToFile(job.server_host, job.remote_path, path, resume, job);
    if (job.cancel.load()) {
        Finish(job, kTimerCancelled);
        return;
    }
    if (result != 0) {
        AttemptFailed(job);
    }
    // An attempt makes progress only when the file ends longer than it has been in this run:
    // a restart from the first byte that ends no longer does not count, nor do restarts that
    // only climb back, so the attempts are bounded by the listed size.
    // A body without a length that filled the file goes straight to the check.
    int without_progress = 0;
    int64_t size = SizeOnDisk(path);
    int64_t longest = size;
    while (result != 0 && !(result == kLengthMismatch && size == listed)) {
        result = DownloadToFile(job.server_host, job.remote_path, path, true, job);
        if (job.cancel.load()) {
            Finish(job, kTimerCancelled);
            return;
        }
        size = SizeOnDisk(path);
        if (result == 0) {
            break;
        }
        AttemptFailed(job);
        if (size > longest) {
            longest = size;
            without_progress = 0;
        } else if (++without_progress >= kAttemptsWithoutProgress) {
            Finish(job, kTimerRetry);
            return;
        }
    }

    std::string digest;
    if (size != listed) {
        job.set_failure(SizeNotReached(size, job.expected_size));
    } else if (!FileDigestHex(path, &digest)) {
        job.set_failure("the installer file could not be read");
    } else if (digest != job.expected_digest) {
        job.set_failure("digest mismatch");
    } else {
        job.set_failure({});
        Finish(job, kTimerDone);
        return;
    }
    Finish(job, kTimerRetry);
}

unsigned DownloadThreadMain(void* arg) {
    auto* job = static_cast<UpdateJob*>(arg);
    try {
        DownloadThread(*job);
    } catch (...) {
        // Out of memory or a failing backend: the retry timer gives it another go.
        job->set_failure("out of memory");
        Finish(*job, kTimerRetry);
    }
    return 0;
}

} // namespace logmode
