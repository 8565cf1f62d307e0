#include "tests/support/hostile_file.h"

#include "os/paths.h"

#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

void RemoveHostileFile(const std::string& windows_path) {
    ::unlink(os::native_path(windows_path).c_str());
}

bool MakeHostileFile(const std::string& windows_path, Hostile kind) {
    RemoveHostileFile(windows_path);
    const std::string native = os::native_path(windows_path);
    return kind == Hostile::Fifo ? ::mkfifo(native.c_str(), 0644) == 0
                                 : ::symlink("/dev/zero", native.c_str()) == 0;
}

} // namespace testsupport
