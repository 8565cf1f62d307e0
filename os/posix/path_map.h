// Path helpers shared by the POSIX backend files: Windows paths into the root folder, and the
// lookup that finds an existing file or folder whatever the case of its name, as Windows does.
#pragma once

#include <string>
#include <vector>

namespace os::posix {

// The native path of a Windows path, with every component that exists under another case
// replaced by the name on disk (the first match in directory order). Components from the
// first one that matches nothing on are kept as written, so a path to be created keeps the
// caller's spelling for the new names. A POSIX path (starting with '/') is returned as given.
std::string resolve_path(const char* windows_path);

// ASCII comparison without regard to case, the way Windows compares file names.
bool same_name_nocase(const std::string& a, const std::string& b);

} // namespace os::posix
