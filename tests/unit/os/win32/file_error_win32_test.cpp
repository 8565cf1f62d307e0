// The GetLastError code of a failed file call as a FileError.
#include "os/file.h"
#include "os/win32/file_error.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

TEST(Win32FileError, CodeTable) {
    struct Case {
        unsigned long code;
        os::FileError error;
    };
    const Case cases[] = {
        {ERROR_SUCCESS, os::FileError::None},
        {ERROR_NOT_READY, os::FileError::NotReady},
        {ERROR_PATH_NOT_FOUND, os::FileError::PathNotFound},
        {ERROR_FILE_NOT_FOUND, os::FileError::Other},
        {ERROR_DISK_FULL, os::FileError::Other},
        {ERROR_HANDLE_DISK_FULL, os::FileError::Other},
        {ERROR_SHARING_VIOLATION, os::FileError::Other},
        {ERROR_LOCK_VIOLATION, os::FileError::Other},
        {ERROR_ACCESS_DENIED, os::FileError::Other},
        {ERROR_WRITE_PROTECT, os::FileError::Other},
        {ERROR_INVALID_HANDLE, os::FileError::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(os::win32::file_error_from_code(c.code), c.error);
    }
}

} // namespace
