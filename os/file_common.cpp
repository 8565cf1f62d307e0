// What both backends share of os::File: moves, the write loop, and whole-file reads and writes.
#include "os/file.h"

#include <algorithm>
#include <string>

namespace os {

File::File(File&& other) noexcept : handle_(other.handle_), last_error_(other.last_error_) {
    other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        last_error_ = other.last_error_;
        other.handle_ = -1;
    }
    return *this;
}

bool File::write(const void* data, size_t size, size_t* written) {
    size_t out = 0;
    // Every way out tells the caller how far it got.
    auto end = [&](bool ok) {
        if (written != nullptr) {
            *written = out;
        }
        return ok;
    };
    if (!is_open()) {
        return end(fail(FileError::Other));
    }
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        size_t done = 0;
        const FileError error = write_some(p, size, &done);
        out += done;
        if (error != FileError::None) {
            return end(fail(error));
        }
        if (done == 0) {
            return end(fail(FileError::Other)); // nothing taken and no reason given
        }
        p += done;
        size -= done;
    }
    last_error_ = FileError::None;
    return end(true);
}

bool read_file(const char* path, std::string* content) {
    File f;
    if (content == nullptr || !f.open_read(path)) {
        return false;
    }
    const int64_t size = f.size();
    if (size < 0 || size > static_cast<int64_t>(kMaxReadFileSize)) {
        return false;
    }
    // One byte of room more than the limit tells a file that grew meanwhile from one that fits.
    std::string out(static_cast<size_t>(size) + 1, '\0');
    size_t used = 0;
    while (used < out.size()) {
        const long n = f.read(out.data() + used, out.size() - used);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        used += static_cast<size_t>(n);
        if (used > kMaxReadFileSize) {
            return false;
        }
        if (used == out.size()) {
            out.resize(std::min(out.size() * 2, kMaxReadFileSize + 1));
        }
    }
    out.resize(used);
    *content = std::move(out);
    return true;
}

bool write_file(const char* path, const std::string& content) {
    File f;
    if (!f.open_truncate(path)) {
        return false;
    }
    const bool ok = f.write(content.data(), content.size()) && f.flush();
    f.close();
    return ok;
}

} // namespace os
