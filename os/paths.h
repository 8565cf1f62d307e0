// Where things are: the host executable, and (on Linux) the root folder into which Windows
// paths are mapped like a Wine prefix.
#pragma once

#include <string>

namespace os {

// Full path of the executable of the calling process (GetModuleFileName(NULL) on Windows,
// /proc/self/exe on Linux).
std::string host_executable_path();

// The native path for a Windows path. On Windows: the path unchanged. On Linux:
// "C:\DEDERIZAVOD\RERUDU32.ini" -> "<root>/drive_c/DEDERIZAVOD/RERUDU32.ini"; the drive letter
// is lower-cased, backslashes become slashes, every other name is kept as written. A path that
// already is a POSIX path (starts with '/') is kept. "." and ".." are resolved as Windows
// resolves them, never above the drive ("C:\..\x" is C:\x); a path that starts with a
// backslash but has no drive is on C:; a relative path stays relative.
std::string native_path(const std::string& windows_path);

// Linux: $TAVJ2534_ROOT, else $HOME/.tavj2534 (read at every call; the library reads it once
// at start-up through the callers). Windows: empty.
std::string root_dir();

} // namespace os
