// A folder of its own on C:\ for one test process, removed with everything in it at the end,
// so that test processes running side by side never share files.
#pragma once

#include <windows.h>

#include <string>

namespace os_win32_test {

class ScratchDir {
public:
    explicit ScratchDir(const char* tag) {
        path_ = "C:\\tavos-" + std::string(tag) + "-" + std::to_string(GetCurrentProcessId()) +
                "-" + std::to_string(GetTickCount());
        ok_ = CreateDirectoryA(path_.c_str(), nullptr) != 0;
    }
    ~ScratchDir() { remove_tree(path_); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }
    std::string file(const char* name) const { return path_ + "\\" + name; }

private:
    static void remove_tree(const std::string& dir) {
        WIN32_FIND_DATAA data;
        HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = data.cFileName;
                if (name == "." || name == "..") {
                    continue;
                }
                const std::string full = dir + "\\" + name;
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    remove_tree(full);
                } else {
                    DeleteFileA(full.c_str());
                }
            } while (FindNextFileA(find, &data));
            FindClose(find);
        }
        RemoveDirectoryA(dir.c_str());
    }

    std::string path_;
    bool ok_ = false;
};

} // namespace os_win32_test
