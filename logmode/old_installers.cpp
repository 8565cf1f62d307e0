#include "logmode/old_installers.h"

#include "os/file.h"

namespace logmode {

int DeleteOldInstallers(const std::string& folder, int64_t now_unix_ms) {
    int deleted = 0;
    for (const os::DirEntry& entry : os::find_files((folder + "\\*.exe").c_str())) {
        if (entry.is_directory || now_unix_ms - entry.creation_unix_ms <= kInstallerMaxAgeMs) {
            continue;
        }
        if (os::delete_file((folder + "\\" + entry.name).c_str())) {
            ++deleted;
        }
    }
    return deleted;
}

} // namespace logmode
