// What a client command prints, collected through a temporary file.
#pragma once

#include <cstdio>
#include <string>

namespace apitest {

// Collects what a command prints.
class Output {
public:
    Output() : file_(std::tmpfile()) {}
    ~Output() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    std::FILE* file() { return file_; }
    std::string Text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) {
            text.append(buf, n);
        }
        return text;
    }

private:
    std::FILE* file_;
};

} // namespace apitest
