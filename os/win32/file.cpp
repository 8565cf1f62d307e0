// Files on Win32: CreateFileA handles, existence checks and directory enumeration.
#include "os/file.h"
#include "os/win32/file_error.h"
#include "os/win32/filetime.h"

#include <windows.h>

#include <cstring>
#include <utility>

namespace os {

namespace {

HANDLE as_handle(intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}
intptr_t from_handle(HANDLE h) {
    return reinterpret_cast<intptr_t>(h);
}

constexpr DWORD kChunk = 1u << 20; // largest single ReadFile/WriteFile request

} // namespace

bool File::open_append(const char* path, FileShare share) {
    close();
    const DWORD share_mode =
        share == FileShare::ReadWrite ? (FILE_SHARE_READ | FILE_SHARE_WRITE) : 0;
    // Append access without FILE_WRITE_DATA: every write lands at the current end, so
    // processes appending to the same file never overwrite each other's lines.
    HANDLE h = CreateFileA(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share_mode,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return fail(win32::file_error_from_code(GetLastError()));
    }
    last_error_ = FileError::None;
    LARGE_INTEGER zero{};
    SetFilePointerEx(h, zero, nullptr, FILE_END);
    handle_ = from_handle(h);
    return true;
}

bool File::open_read(const char* path) {
    close();
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return fail(win32::file_error_from_code(GetLastError()));
    }
    // Only a file on disk: a pipe, a console or another device is no file to read.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return fail(FileError::Other);
    }
    last_error_ = FileError::None;
    handle_ = from_handle(h);
    return true;
}

bool File::open_truncate(const char* path, FileShare share) {
    close();
    const DWORD share_mode =
        share == FileShare::ReadWrite ? (FILE_SHARE_READ | FILE_SHARE_WRITE) : 0;
    HANDLE h = CreateFileA(path, GENERIC_WRITE, share_mode, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return fail(win32::file_error_from_code(GetLastError()));
    }
    last_error_ = FileError::None;
    handle_ = from_handle(h);
    return true;
}

FileError File::write_some(const void* data, size_t size, size_t* done) {
    const DWORD want = size > kChunk ? kChunk : static_cast<DWORD>(size);
    DWORD taken = 0;
    const BOOL ok = WriteFile(as_handle(handle_), data, want, &taken, nullptr);
    *done = taken; // a failed write may still have taken a part
    return ok ? FileError::None : win32::file_error_from_code(GetLastError());
}

long File::read(void* data, size_t size) {
    if (!is_open()) {
        fail(FileError::Other);
        return -1;
    }
    const DWORD want = size > kChunk ? kChunk : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!ReadFile(as_handle(handle_), data, want, &done, nullptr)) {
        fail(win32::file_error_from_code(GetLastError()));
        return -1;
    }
    last_error_ = FileError::None;
    return static_cast<long>(done);
}

bool File::flush() {
    if (!is_open()) {
        return fail(FileError::Other);
    }
    if (!FlushFileBuffers(as_handle(handle_))) {
        return fail(win32::file_error_from_code(GetLastError()));
    }
    last_error_ = FileError::None;
    return true;
}

int64_t File::size() const {
    LARGE_INTEGER li;
    if (!is_open() || !GetFileSizeEx(as_handle(handle_), &li)) {
        return -1;
    }
    return li.QuadPart;
}

void File::close() {
    if (is_open()) {
        CloseHandle(as_handle(handle_));
        handle_ = -1;
    }
}

bool file_exists(const char* path) {
    const DWORD attr = GetFileAttributesA(path);
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool directory_exists(const char* path) {
    const DWORD attr = GetFileAttributesA(path);
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool delete_file(const char* path) {
    return DeleteFileA(path) != 0;
}

bool create_directory(const char* path) {
    if (CreateDirectoryA(path, nullptr)) {
        return true;
    }
    return GetLastError() == ERROR_ALREADY_EXISTS && directory_exists(path);
}

std::vector<DirEntry> find_files(const char* pattern_path) {
    std::vector<DirEntry> entries;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern_path, &data);
    if (find == INVALID_HANDLE_VALUE) {
        return entries;
    }
    do {
        // The folder's own entries are not part of its content.
        if (std::strcmp(data.cFileName, ".") == 0 || std::strcmp(data.cFileName, "..") == 0) {
            continue;
        }
        entries.push_back(DirEntry{data.cFileName,
                                   (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                                   win32::filetime_to_unix_ms(data.ftCreationTime)});
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return entries;
}

} // namespace os
