// Files. Every path the portable code hands in is a Windows path ("C:\DEDERIZAVOD\x.ini");
// the POSIX backend maps it into the root folder (os/paths.h) before it touches the disk, and
// finds existing files and folders whatever the case of their names, as Windows does (a name
// that exists nowhere is created as written). Share modes on Linux are flock locks taken
// without waiting: shared for ReadWrite and for open_read/open_truncate, exclusive for None.
// No open ever waits for another side: a FIFO in place of a file fails the open instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os {

enum class FileShare {
    ReadWrite, // other processes and threads may read and write it at the same time
    None,      // nobody else may open it while we hold it (the open fails for them)
};

// How a File operation failed, in the few kinds callers treat differently.
enum class FileError {
    None,         // it succeeded
    NotReady,     // the device holding the file is not ready or gone: no medium, unplugged,
                  // not answering (Windows ERROR_NOT_READY; POSIX EIO, ENOMEDIUM, ENXIO, ENODEV)
    PathNotFound, // a folder on the path is missing or is no folder (Windows
                  // ERROR_PATH_NOT_FOUND; POSIX ENOENT, ENOTDIR)
    Other,        // anything else: sharing, access denied, full disk, a file that is missing
                  // while its folder exists, an operation on a closed File
};

class File {
public:
    File() = default;
    ~File() { close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    // Opens for writing, creating the file when missing and keeping its content.
    // The position is at the end. False when it cannot be opened (folder missing, locked).
    bool open_append(const char* path, FileShare share);
    // Opens an existing regular file for reading; a folder, a FIFO, a pipe or a device is
    // refused (FileError::Other): what is read is outside input, and those never end.
    bool open_read(const char* path);
    // Creates or truncates the file for writing. With FileShare::None nobody else may open it
    // while we hold it.
    bool open_truncate(const char* path, FileShare share = FileShare::ReadWrite);

    bool is_open() const { return handle_ != -1; }
    // Writes all bytes; false on any failure. written, when given, receives how many bytes
    // went out before the failure (size on success): a failed write may have written a part.
    bool write(const void* data, size_t size, size_t* written = nullptr);
    // Reads up to size bytes; returns the count read, 0 at the end, -1 on error.
    long read(void* data, size_t size);
    bool flush();
    // Current length in bytes, -1 when unknown.
    int64_t size() const;
    void close();

    // How the last open_*, write, read or flush of this File ended (None when it succeeded).
    // Taken from the OS error right at the failing call, so later calls cannot change it.
    FileError last_error() const { return last_error_; }

private:
    // One OS write of at most a backend chunk from the start of size bytes: done receives
    // how many it took (on failure too, where the OS says). None or the failure's kind.
    FileError write_some(const void* data, size_t size, size_t* done);
    bool fail(FileError error) {
        last_error_ = error;
        return false;
    }

    intptr_t handle_ = -1; // fd on POSIX, HANDLE on Windows
    FileError last_error_ = FileError::None;
};

bool file_exists(const char* path); // a file (not a folder) exists
bool directory_exists(const char* path);
bool delete_file(const char* path);
bool create_directory(const char* path); // one level; true when it exists afterwards

struct DirEntry {
    std::string name; // without the folder
    bool is_directory;
    int64_t creation_unix_ms; // creation time (birth time, else modification time on Linux)
};

// Enumerates "folder\pattern" where pattern may hold '*' and '?' (matched without regard to
// case, as Windows does). Returns an empty list when the folder is missing.
std::vector<DirEntry> find_files(const char* pattern_path);

// Settings and other small files read whole are far below this; a longer one is refused.
inline constexpr size_t kMaxReadFileSize = 1u << 20;

// Reads a whole regular file of at most kMaxReadFileSize bytes; false when it cannot be read
// or is longer (content is then unchanged).
bool read_file(const char* path, std::string* content);
// Replaces a whole file; false on failure.
bool write_file(const char* path, const std::string& content);

} // namespace os
