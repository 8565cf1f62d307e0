// Whole-file reads and writes, built on os::File so both backends share them.
#include "os/file.h"

#include <string>

namespace os {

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
