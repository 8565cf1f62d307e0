// The kind of failure an errno of a file call stands for, shared by the POSIX file backend and
// its tests.
#pragma once

#include "os/file.h"

namespace os::posix {

// 0 is None. EIO, ENOMEDIUM, ENXIO and ENODEV are NotReady: Linux gives them when the disk
// under the file stops answering, has no medium or has gone (a removed USB stick); a retry
// moments later meets the same device. ENOENT and ENOTDIR are PathNotFound. All else is Other.
FileError file_error_from_errno(int err);

} // namespace os::posix
