// The default FileSink over os::File.
#include "logmode/download.h"

#include "os/file.h"

namespace logmode {
namespace {

std::string ParentFolder(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

class OsFileSink : public FileSink {
public:
    OsFileSink(os::File file, std::string folder)
        : file_(std::move(file)), folder_(std::move(folder)) {
        position_ = file_.size();
    }

    int64_t size() override { return file_.size(); }

    // The file was opened at its end and os::File cannot move: only that position is reachable.
    bool seek(int64_t offset) override { return offset == position_; }

    WriteError write(const void* data, size_t size) override {
        if (file_.write(data, size)) {
            position_ += static_cast<int64_t>(size);
            return WriteError::None;
        }
        // os::File gives no error code; a folder that vanished is the one case we can tell.
        if (!folder_.empty() && !os::directory_exists(folder_.c_str())) {
            return WriteError::PathNotFound;
        }
        position_ = file_.size();
        return WriteError::Other;
    }

    bool flush() override { return file_.flush(); }

private:
    os::File file_;
    std::string folder_;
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
    return std::make_unique<OsFileSink>(std::move(file), ParentFolder(path));
}

} // namespace logmode
