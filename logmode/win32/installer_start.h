// Starting a verified installer with the shell.
#pragma once

#include <string>

namespace logmode::win32 {

// Opens path with the shell's "open" verb, no parameters, normal window. Does not wait for the
// installer. True when the shell reports that it started it.
bool StartInstaller(const std::string& path);

} // namespace logmode::win32
