// Fetching the update list and downloading the installer with resume, over HttpClient.
// Portable: the platform parts are the HTTP backend, the SHA-1 backend and os/.
#pragma once

#include "logmode/http_client.h"
#include "os/file.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace logmode {

inline constexpr char kUpdateFolder[] = "C:\\DEDERIZAVOD\\UpdateFile";
inline constexpr uint16_t kHttpPort = 80;
// Redirects one request may follow; the next one ends the attempt.
inline constexpr int kMaxRedirects = 3;

// Timer ids the download thread sets to report its outcome.
inline constexpr int kTimerRetry = 1;
inline constexpr int kTimerDone = 2;
inline constexpr int kTimerCancelled = 3;

// Where the download thread reports to: the update dialog on Windows, the terminal on Linux.
// Called on the download thread; an implementation hands the calls over to its own thread.
class UpdateSink {
public:
    virtual ~UpdateSink() = default;
    // The full path of the local installer, set before anything is downloaded.
    virtual void InstallerPath(const std::string& path) = 0;
    // After each block written (and once at the start of each attempt): the job's counters;
    // downloaded is what the installer file on disk holds.
    virtual void Progress(uint64_t downloaded, uint64_t total) = 0;
    // An attempt has failed and the run goes on or ends: why, as job.failure() tells it.
    virtual void AttemptFailed(const std::string& reason) { (void)reason; }
    // The outcome, the last call of a run: kTimerRetry, kTimerDone or kTimerCancelled.
    virtual void SetTimer(int id) = 0;
};

// Why a write failed, as far as the download cares.
enum class WriteError {
    None,
    NotReady,     // the disk is not ready (ERROR_NOT_READY): give up at once
    PathNotFound, // the folder went away (ERROR_PATH_NOT_FOUND): give up at once
    Other,        // anything else: retried
};

// The download's view of a failed os::File operation (None stays None).
WriteError ToWriteError(os::FileError error);

// The local file a download writes to.
class FileSink {
public:
    virtual ~FileSink() = default;
    // Current size in bytes (right after opening: what is on disk), -1 when unknown.
    virtual int64_t size() = 0;
    // Moves the write position to offset; false when it cannot.
    virtual bool seek(int64_t offset) = 0;
    // After a failure the download calls it again with the same piece; what the failed call
    // already wrote of it is not written twice.
    virtual WriteError write(const void* data, size_t size) = 0;
    virtual bool flush() = 0;
};

// Opens path for writing, not shared with other openers. resume: keep an existing file (create
// it when missing); otherwise create it empty, replacing an existing one. nullptr on failure.
using FileSinkOpener =
    std::function<std::unique_ptr<FileSink>(const std::string& path, bool resume)>;

// The default opener: os::File.
std::unique_ptr<FileSink> OpenFileSink(const std::string& path, bool resume);

// The update job, shared by the front end and the download thread. The front end fills the
// request fields before a run; the thread writes the counters and reads cancel.
struct UpdateJob {
    std::string server_host;
    std::string remote_path;
    std::string local_file_name; // checked with IsSafeLocalFileName before a run
    std::string expected_digest; // 40 upper-case hexadecimal characters
    uint32_t expected_size = 0;
    uint16_t port = kHttpPort;                 // the program always uses 80; tests use their own
    std::string update_folder = kUpdateFolder; // the program always uses kUpdateFolder
    ProxySettings proxy;
    HttpLimits limits;

    std::atomic<uint64_t> downloaded{0};
    std::atomic<uint64_t> total{0};
    // downloaded and the bytes the running attempt holds but has not written yet.
    std::atomic<uint64_t> received{0};
    std::atomic<bool> cancel{false};
    // Set while DownloadToFile runs; last_byte_ms: os::tick_ms() of its start or last byte.
    std::atomic<bool> attempting{false};
    std::atomic<uint32_t> last_byte_ms{0};

    // How long the running attempt has gone without a byte; 0 while none runs.
    uint32_t silent_ms(uint32_t now_ms) const {
        return attempting.load() ? now_ms - last_byte_ms.load() : 0;
    }

    UpdateSink* sink = nullptr;              // required for DownloadThread
    FileSinkOpener open_sink = OpenFileSink; // tests replace it to make writes fail
    std::function<std::unique_ptr<HttpClient>()> make_client = MakeHttpClient;

    // Why the last attempt or check failed, one line for the user; empty when none did.
    std::string failure() const {
        std::lock_guard<std::mutex> lock(failure_mutex_);
        return failure_;
    }
    void set_failure(std::string reason) {
        std::lock_guard<std::mutex> lock(failure_mutex_);
        failure_ = std::move(reason);
    }

private:
    mutable std::mutex failure_mutex_;
    std::string failure_;
};

using MakeClient = std::function<std::unique_ptr<HttpClient>()>;

// What FetchText needs besides the request itself.
struct FetchOptions {
    HttpLimits limits;
    const std::atomic<bool>* cancel = nullptr; // a set flag ends the fetch (it then fails)
    MakeClient make_client = MakeHttpClient;
    std::string* reason = nullptr; // receives why it failed
};

// The whole body of GET path from host:port, following at most kMaxRedirects redirects. 0 on
// success, non-zero on failure (empty host or path, client, connection or request not created,
// send or read failed, an answer that is not 2xx, a body over 1 MiB, a wait beyond the limits,
// cancelled).
int FetchText(const std::string& host, const std::string& path, uint16_t port,
              const ProxySettings& proxy, std::string* text, const FetchOptions& options = {});

// Downloads job.server_host:job.port + remote_path into local_path; with resume, asks for the
// rest after what is on disk with a range request. What the answer may do to the file is
// PlanBody's rule: the file never grows beyond job.expected_size and no error page is written.
// 0 on success (also when job.cancel was seen: the caller checks it), non-zero on failure with
// job.failure() telling why. job.downloaded follows the file's size and progress is reported.
// The body is written in blocks of up to 1 MiB, and whatever the attempt holds when it ends
// (stall, cancel, lost connection) is written too, so the next one resumes after it.
int DownloadToFile(const std::string& host, const std::string& remote_path,
                   const std::string& local_path, bool resume, UpdateJob& job);

// One run of the download thread: checks the file on disk, downloads or resumes with retries
// while attempts make the file longer, verifies size and digest and ends with
// job.sink->SetTimer(1, 2 or 3). With 1, job.failure() tells why.
void DownloadThread(UpdateJob& job);

// Entry for os::Thread::start: arg is the UpdateJob*.
unsigned DownloadThreadMain(void* job);

// The installer's full path: update_folder + "\" + local file name.
std::string InstallerPath(const UpdateJob& job);

} // namespace logmode
