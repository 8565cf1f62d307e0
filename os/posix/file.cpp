// Files on POSIX. Windows' share modes are modelled with flock: an open that lets others in
// holds a shared lock, an open with no sharing an exclusive one, both taken without waiting,
// so a second open fails as a sharing violation does on Windows. flock locks belong to the
// open file, so this holds between threads of one process as between processes.
#include "os/file.h"
#include "os/posix/file_error.h"
#include "os/posix/path_map.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace os {

namespace {

constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kNewFolderMode = 0755;
constexpr size_t kChunk = 1u << 20; // largest single read or write request

// Opens without waiting: a FIFO or a device in place of a file would otherwise hold the caller
// for ever. Once open the descriptor blocks again, as the reads and writes expect.
int open_retrying(const std::string& path, int flags) {
    for (;;) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, kNewFileMode);
        if (fd >= 0) {
            const int status = fcntl(fd, F_GETFL);
            if (status != -1) {
                fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
            }
            return fd;
        }
        if (errno != EINTR) {
            return fd;
        }
    }
}

bool is_directory(const std::string& native_path) {
    struct stat st;
    return ::stat(native_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Closes fd without letting close() change the errno that explains the failure.
void close_keeping_errno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// Opens path and takes the lock that stands for the share mode. Folders are refused, as
// CreateFile refuses them, and with regular_only everything but a regular file (a FIFO, a
// device). On failure *error tells why.
int open_locked(const char* windows_path, int flags, FileShare share, bool regular_only,
                FileError* error) {
    if (windows_path == nullptr) {
        *error = FileError::Other;
        return -1;
    }
    const std::string native = posix::resolve_path(windows_path);
    const int fd = open_retrying(native, flags);
    if (fd < 0) {
        *error = posix::file_error_from_errno(errno);
        // Without O_CREAT, ENOENT also means the file alone is missing; Windows tells that
        // apart (ERROR_FILE_NOT_FOUND), and so do we.
        const size_t slash = native.find_last_of('/');
        if (errno == ENOENT && (flags & O_CREAT) == 0 && slash != std::string::npos &&
            is_directory(slash == 0 ? std::string("/") : native.substr(0, slash))) {
            *error = FileError::Other;
        }
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *error = posix::file_error_from_errno(errno);
        close_keeping_errno(fd);
        return -1;
    }
    if (S_ISDIR(st.st_mode) || (regular_only && !S_ISREG(st.st_mode))) {
        *error = FileError::Other;
        ::close(fd);
        return -1;
    }
    const int lock = (share == FileShare::None ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int rc;
    do {
        rc = flock(fd, lock);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        *error = posix::file_error_from_errno(errno);
        close_keeping_errno(fd);
        return -1;
    }
    *error = FileError::None;
    return fd;
}

bool stat_path(const char* windows_path, struct stat* st) {
    return windows_path != nullptr && ::stat(posix::resolve_path(windows_path).c_str(), st) == 0;
}

int64_t to_ms(const statx_timestamp& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000 + static_cast<int64_t>(t.tv_nsec / 1000000);
}

// Windows wildcard match: '*' any run of characters, '?' one character, letters without
// regard to case.
bool wildcard_match(const char* pattern, const char* name) {
    const char* star = nullptr;
    const char* resume = nullptr;
    auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    while (*name != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern != '\0' && lower(*pattern) == lower(*name))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') {
        ++pattern;
    }
    return *pattern == '\0';
}

bool pattern_matches(const std::string& pattern, const std::string& name) {
    if (wildcard_match(pattern.c_str(), name.c_str())) {
        return true;
    }
    // Windows lets a final ".*" match a name without any extension: "*.*" is every file.
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
        name.find('.') == std::string::npos) {
        return wildcard_match(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
    }
    return false;
}

} // namespace

bool File::open_append(const char* path, FileShare share) {
    close();
    // O_APPEND: every write lands at the current end, so processes appending to the same
    // file never overwrite each other's lines.
    const int fd = open_locked(path, O_WRONLY | O_CREAT | O_APPEND, share, false, &last_error_);
    if (fd < 0) {
        return false;
    }
    handle_ = fd;
    return true;
}

bool File::open_read(const char* path) {
    close();
    const int fd = open_locked(path, O_RDONLY, FileShare::ReadWrite, true, &last_error_);
    if (fd < 0) {
        return false;
    }
    handle_ = fd;
    return true;
}

bool File::open_truncate(const char* path, FileShare share) {
    close();
    // Truncated only once the lock is ours: a file held by someone else stays as it is.
    const int fd = open_locked(path, O_WRONLY | O_CREAT, share, false, &last_error_);
    if (fd < 0) {
        return false;
    }
    if (ftruncate(fd, 0) != 0) {
        last_error_ = posix::file_error_from_errno(errno);
        ::close(fd);
        return false;
    }
    handle_ = fd;
    return true;
}

FileError File::write_some(const void* data, size_t size, size_t* done) {
    const size_t want = size > kChunk ? kChunk : size;
    for (;;) {
        const ssize_t n = ::write(static_cast<int>(handle_), data, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *done = 0;
            return posix::file_error_from_errno(errno);
        }
        *done = static_cast<size_t>(n);
        return FileError::None;
    }
}

long File::read(void* data, size_t size) {
    if (!is_open()) {
        fail(FileError::Other);
        return -1;
    }
    const size_t want = size > kChunk ? kChunk : size;
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), data, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail(posix::file_error_from_errno(errno));
            return -1;
        }
        last_error_ = FileError::None;
        return static_cast<long>(n);
    }
}

bool File::flush() {
    if (!is_open()) {
        return fail(FileError::Other);
    }
    if (fdatasync(static_cast<int>(handle_)) != 0) {
        return fail(posix::file_error_from_errno(errno));
    }
    last_error_ = FileError::None;
    return true;
}

int64_t File::size() const {
    struct stat st;
    if (!is_open() || fstat(static_cast<int>(handle_), &st) != 0) {
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

void File::close() {
    if (is_open()) {
        ::close(static_cast<int>(handle_)); // releases the flock too
        handle_ = -1;
    }
}

bool file_exists(const char* path) {
    struct stat st;
    return stat_path(path, &st) && !S_ISDIR(st.st_mode);
}

bool directory_exists(const char* path) {
    struct stat st;
    return stat_path(path, &st) && S_ISDIR(st.st_mode);
}

bool delete_file(const char* path) {
    return path != nullptr && ::unlink(posix::resolve_path(path).c_str()) == 0;
}

bool create_directory(const char* path) {
    if (path == nullptr) {
        return false;
    }
    if (::mkdir(posix::resolve_path(path).c_str(), kNewFolderMode) == 0) {
        return true;
    }
    return errno == EEXIST && directory_exists(path);
}

std::vector<DirEntry> find_files(const char* pattern_path) {
    std::vector<DirEntry> entries;
    if (pattern_path == nullptr) {
        return entries;
    }
    const std::string full = pattern_path;
    const size_t cut = full.find_last_of("\\/");
    // The pattern is matched here, not looked up: only its folder goes through the mapping.
    const std::string folder_path = cut == std::string::npos ? std::string() : full.substr(0, cut);
    const std::string pattern = cut == std::string::npos ? full : full.substr(cut + 1);
    std::string folder;
    if (folder_path.empty()) {
        folder = cut == std::string::npos ? "." : posix::resolve_path("\\");
    } else if (full[0] == '/') {
        folder = folder_path;
    } else {
        folder = posix::resolve_path(folder_path.c_str());
    }
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return entries;
    }
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // The folder's own entries are not part of its content.
        if (name == "." || name == ".." || !pattern_matches(pattern, name)) {
            continue;
        }
        struct statx sx;
        if (statx(dirfd(dir), e->d_name, AT_STATX_SYNC_AS_STAT,
                  STATX_BTIME | STATX_MTIME | STATX_TYPE, &sx) != 0) {
            continue; // gone since the listing
        }
        const int64_t created =
            (sx.stx_mask & STATX_BTIME) != 0 ? to_ms(sx.stx_btime) : to_ms(sx.stx_mtime);
        entries.push_back(DirEntry{name, S_ISDIR(sx.stx_mode), created});
    }
    closedir(dir);
    return entries;
}

} // namespace os
