#include "logmode/download.h"

#include "logmode/sha1.h"
#include "logmode/update_list.h"
#include "os/debug.h"
#include "os/event.h"
#include "os/file.h"
#include "os/thread.h"

#include <cstdio>
#include <vector>

namespace logmode {
namespace {

constexpr size_t kTextPiece = 1024;
constexpr size_t kTextGrowth = 10240;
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
};

void Report(UpdateJob& job) {
    if (job.sink != nullptr) {
        job.sink->Progress(job.downloaded.load(), job.total.load());
    }
}

void Finish(UpdateJob& job, int timer) {
    if (job.sink != nullptr) {
        job.sink->SetTimer(timer);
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
            if (!file.flush()) {
                return false;
            }
            os::sleep_ms(1);
            return true;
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

} // namespace

int FetchText(const std::string& host, const std::string& path, uint16_t port,
              const ProxySettings& proxy, std::string* text,
              const std::function<std::unique_ptr<HttpClient>()>& make_client) {
    if (host.empty() || path.empty()) {
        return kBadArguments;
    }
    std::unique_ptr<HttpClient> client = make_client();
    if (!client || !client->open(proxy) || !client->connect(host, port) ||
        !client->open_request(path)) {
        return kClientFailed;
    }
    if (!client->send()) {
        return kSendFailed;
    }
    std::string body;
    body.reserve(kTextGrowth);
    char piece[kTextPiece];
    for (;;) {
        const long got = client->read(piece, sizeof piece);
        if (got < 0) {
            return kReadFailed;
        }
        if (got == 0) {
            break;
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
}

int DownloadToFile(const std::string& host, const std::string& remote_path,
                   const std::string& local_path, bool resume, UpdateJob& job) {
    if (local_path.empty() || host.empty() || remote_path.empty()) {
        return kBadArguments;
    }
    std::unique_ptr<HttpClient> client = job.make_client();
    if (!client || !client->open(job.proxy) || !client->connect(host, job.port) ||
        !client->open_request(remote_path)) {
        return kClientFailed;
    }
    std::unique_ptr<FileSink> file = job.open_sink(local_path, resume);
    if (!file) {
        return kFileOpenFailed;
    }

    int64_t offset = 0;
    if (resume) {
        offset = file->size();
        if (offset > 0 && file->seek(offset)) {
            char range[48];
            std::snprintf(range, sizeof range, "Range:bytes=%lld-", static_cast<long long>(offset));
            client->add_header(range);
        } else {
            offset = 0;
        }
    }

    if (job.cancel.load()) {
        return 0;
    }
    if (!client->send()) {
        return kSendFailed;
    }
    const int64_t expected_total = client->content_length() + offset;

    std::vector<uint8_t> block(kBlockSize);
    int64_t received = 0;
    for (;;) {
        if (job.cancel.load()) {
            return 0;
        }
        const long got = client->read(block.data(), block.size());
        if (got < 0) {
            return kReadFailed;
        }
        if (got == 0) {
            break;
        }
        received += got;
        for (size_t done = 0; done < static_cast<size_t>(got);) {
            const size_t piece = std::min(kBlockSize, static_cast<size_t>(got) - done);
            if (!WritePiece(*file, block.data() + done, piece)) {
                return kWriteFailed;
            }
            done += piece;
        }
        job.downloaded += static_cast<uint64_t>(got);
        Report(job);
    }
    client->close();
    file.reset();
    return offset + received == expected_total ? 0 : kLengthMismatch;
}

std::string InstallerPath(const UpdateJob& job) {
    return job.update_folder + "\\" + job.local_file_name;
}

void DownloadThread(UpdateJob& job) {
    job.downloaded = 0;
    job.total = job.expected_size;

    // The name comes from the server: a name that could leave the update folder is never used.
    if (!IsSafeLocalFileName(job.local_file_name)) {
        os::debug_output("VelmoJ2534LogMode: installer name refused\n");
        Finish(job, kTimerCancelled);
        return;
    }
    os::create_directory(job.update_folder.c_str());
    const std::string path = InstallerPath(job);
    if (job.sink != nullptr) {
        job.sink->InstallerPath(path);
    }
    Report(job);

    bool resume = false;
    {
        os::File existing;
        if (existing.open_read(path.c_str())) {
            const int64_t size = existing.size();
            existing.close();
            if (size == static_cast<int64_t>(job.expected_size)) {
                std::string digest;
                if (FileDigestHex(path, &digest) && digest == job.expected_digest) {
                    job.downloaded = job.expected_size;
                    Report(job);
                    Finish(job, kTimerDone);
                    return;
                }
            } else if (size >= 0 && size < static_cast<int64_t>(job.expected_size)) {
                job.downloaded += static_cast<uint64_t>(size);
                resume = true;
            }
        }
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
    int without_progress = 0;
    while (result != 0) {
        const uint64_t before = job.downloaded.load();
        result = DownloadToFile(job.server_host, job.remote_path, path, true, job);
        if (job.cancel.load()) {
            Finish(job, kTimerCancelled);
            return;
        }
        if (result == 0) {
            break;
        }
        if (job.downloaded.load() > before) {
            without_progress = 0;
        } else if (++without_progress >= kAttemptsWithoutProgress) {
            Finish(job, kTimerRetry);
            return;
        }
    }

    os::File installer;
    bool verified = false;
    if (installer.open_read(path.c_str())) {
        const int64_t size = installer.size();
        installer.close();
        std::string digest;
        verified = size == static_cast<int64_t>(job.expected_size) &&
                   FileDigestHex(path, &digest) && digest == job.expected_digest;
    }
    Finish(job, verified ? kTimerDone : kTimerRetry);
}

unsigned DownloadThreadMain(void* arg) {
    auto* job = static_cast<UpdateJob*>(arg);
    try {
        DownloadThread(*job);
    } catch (...) {
        // Out of memory or a failing backend: the retry timer gives it another go.
        Finish(*job, kTimerRetry);
    }
    return 0;
}

} // namespace logmode
