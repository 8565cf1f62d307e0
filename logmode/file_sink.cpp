// The default FileSink over os::File.
#include "logmode/download.h"

#include "os/file.h"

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

    WriteError write(const void* data, size_t size) override {
        if (file_.write(data, size)) {
            position_ += static_cast<int64_t>(size);
            return WriteError::None;
        }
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
};

} // namespace

std::unique_ptr<FileSink> OpenFileSink(const std::string& path, bool resume) {
    os::File file;
    const bool opened = resume ? file.open_append(path.c_str(), os::FileShare::None)
                               : file.open_truncate(path.c_str());
    if (!opened) {
        return nullptr;
    }
    return std::make_unique<OsFileSink>(std::move(file));
}

} // namespace logmode
