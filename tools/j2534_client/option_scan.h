// The option scan that every client command shares: words apart, options checked against
// the command's list, each value handed to the command.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace j2534client {

// Takes what does not start with "--" into *words. Every option must be one of `allowed`
// ("--a --b "); those of `flags` take no value, the others the next argument. on_option gets
// each (option, value) and returns false after printing its reason. False, with the reason on
// err, at the first argument that does not fit.
bool ScanOptions(const std::vector<std::string>& args, const std::string& allowed,
                 const std::string& flags, const char* command, std::vector<std::string>* words,
                 std::FILE* err,
                 const std::function<bool(const std::string&, const std::string&)>& on_option);

} // namespace j2534client
