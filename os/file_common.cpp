// What both backends share of os::File: moves, and whole-file reads and writes.
#include "os/file.h"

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

bool read_file(const char* path, std::string* content) {
    File f;
    if (content == nullptr || !f.open_read(path)) {
        return false;
    }
    std::string out;
    char buf[65536];
    for (;;) {
        const long n = f.read(buf, sizeof buf);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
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
