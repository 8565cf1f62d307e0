// Linux: registers the library with J2534 hosts, which read ~/.passthru/*.json and keep only
// libraries whose name ends in .so. "register [--library PATH]" writes
// ~/.passthru/tavj2534.json (a versioned file by the .so link beside it), "unregister"
// removes it; the status command adds whether it is there.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace logmode {

bool IsRegistrationCommand(const std::string& command);

// Runs "register" or "unregister" with their arguments (after the command). Exit status 0, or
// 1 with a reason on standard error.
int RunRegistrationCommand(const std::string& command, const std::vector<std::string>& args);

// One line: "registered: <library> (<file>)", with "(missing)" or, for a name hosts skip,
// "(an old name ...: register again)" after the library; or "registered: no".
void PrintRegistrationStatus(std::FILE* out);

// The registration file's text for the library at `library` (an absolute path).
std::string RegistrationJson(const std::string& library);

} // namespace logmode
