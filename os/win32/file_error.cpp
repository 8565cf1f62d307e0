#include "os/win32/file_error.h"

#include <windows.h>

namespace os::win32 {

FileError file_error_from_code(unsigned long code) {
    switch (code) {
    case ERROR_SUCCESS:
        return FileError::None;
    case ERROR_NOT_READY:
        return FileError::NotReady;
    case ERROR_PATH_NOT_FOUND:
        return FileError::PathNotFound;
    default:
        return FileError::Other;
    }
}

} // namespace os::win32
