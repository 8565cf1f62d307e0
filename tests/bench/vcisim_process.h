// vcisim in a process of its own, for the benchmarks that measure the library against it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

class VcisimProcess {
public:
    VcisimProcess() = default;
    ~VcisimProcess();
    VcisimProcess(const VcisimProcess&) = delete;
    VcisimProcess& operator=(const VcisimProcess&) = delete;

    // Starts `program` with `args` and waits until it says it serves.
    bool Start(const std::string& program, const std::vector<std::string>& args);
    // Stops it and returns what it printed, its last words included.
    std::string Stop();
    pid_t pid() const { return pid_; }

private:
    bool ReadUntil(const char* text);
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

} // namespace bench
