// The default FileSink over os::File.
#include "logmode/download.h"

#include "os/file.h"

#include <algorithm>

namespace logmode {

WriteError ToWriteError(os::FileError error) {
    switch (error) {
    case os::FileError::None:
        return WriteError::None;
    case os::FileError::NotReady:
        return WriteError::NotReady;
    case os::FileError::PathNotFound:
        return WriteError::PathNotFound;
    case os::FileError::Other:
        break;
    }
    return WriteError::Other;
}

namespace {

class OsFileSink : public FileSink {
public:
    explicit OsFileSink(os::File file) : file_(std::move(file)) { position_ = file_.size(); }

    int64_t size() override { return file_.size(); }

    // The file was opened at its end and os::File cannot move: only that position is reachable.
    bool seek(int64_t offset) override { return offset == position_; }

    // A failed write may have put the start of the piece on disk already. The download then
    // writes the same piece again: only the part not yet on disk goes out, so no byte of it
    // lands twice.
    WriteError write(const void* data, size_t size) override {
        const size_t skip = std::min(carried_, size);
        size_t written = 0;
        const bool ok = file_.write(static_cast<const char*>(data) + skip, size - skip, &written);
        if (ok) {
            carried_ = 0;
            position_ += static_cast<int64_t>(size - skip);
            return WriteError::None;
        }
        carried_ = skip + written;
        const os::FileError error = file_.last_error();
        position_ = file_.size();
        // A failure the file cannot explain is still a failure, never a success.
        const WriteError kind = ToWriteError(error);
        return kind == WriteError::None ? WriteError::Other : kind;
    }

    bool flush() override { return file_.flush(); }

private:
    os::File file_;
    int64_t position_ = 0;
    size_t carried_ = 0; // bytes of the piece that a failed write left on disk
};

} // namespace

std::unique_ptr<FileSink> OpenFileSink(const std::string& path, bool resume) {
    os::File file;
    // Not shared with other openers, whether resumed or new.
    const bool opened = resume ? file.open_append(path.c_str(), os::FileShare::None)
                               : file.open_truncate(path.c_str(), os::FileShare::None);
    if (!opened) {
        return nullptr;
    }
    return std::make_unique<OsFileSink>(std::move(file));
}

} // namespace logmode
