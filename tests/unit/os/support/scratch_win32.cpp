// Scratch folders on Windows: C:\tavos-<process>-<count>, unique on the machine.
#include "support/scratch.h"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

namespace ostest {

namespace {
std::atomic<unsigned> g_count{0};
}

Scratch::Scratch() {
    dir_ = "C:\\tavos-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(GetTickCount()) + "-" + std::to_string(g_count++);
    ok_ = CreateDirectoryA(dir_.c_str(), nullptr) != 0;
    if (ok_) {
        remove_ = dir_;
    }
}

Scratch::~Scratch() {
    if (!remove_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(remove_), ec);
    }
}

} // namespace ostest
