#include "os/posix/file_error.h"

#include <cerrno>

namespace os::posix {

FileError file_error_from_errno(int err) {
    switch (err) {
    case 0:
        return FileError::None;
    case EIO:
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
        return FileError::NotReady;
    case ENOENT:
    case ENOTDIR:
        return FileError::PathNotFound;
    default:
        return FileError::Other;
    }
}

} // namespace os::posix
