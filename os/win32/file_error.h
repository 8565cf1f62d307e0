// The kind of failure a GetLastError code of a file call stands for, shared by the Win32 file
// backend and its tests.
#pragma once

#include "os/file.h"

namespace os::win32 {

// ERROR_SUCCESS is None, ERROR_NOT_READY NotReady, ERROR_PATH_NOT_FOUND PathNotFound; every
// other code (ERROR_FILE_NOT_FOUND and ERROR_DISK_FULL among them) is Other.
FileError file_error_from_code(unsigned long code);

} // namespace os::win32
