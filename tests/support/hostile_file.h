// Files that are no files: a FIFO that nobody writes and a link to /dev/zero, put where a
// program reads a settings or data file. Tests of both builds use them; under Wine the host's
// own tools make them in the prefix.
#pragma once

#include <string>

namespace testsupport {

enum class Hostile {
    Fifo,     // an open for reading waits for a writer, a read for bytes that never come
    ZeroLink, // a symbolic link to /dev/zero: bytes without end
};

inline const char* HostileName(Hostile kind) {
    return kind == Hostile::Fifo ? "a FIFO" : "a link to /dev/zero";
}

// Replaces whatever is at windows_path (its folder must exist) with kind. False where that
// cannot be done (Windows itself, where the test then has nothing to show) or it failed.
bool MakeHostileFile(const std::string& windows_path, Hostile kind);
// Removes it again (under Wine the Windows calls cannot delete a FIFO).
void RemoveHostileFile(const std::string& windows_path);

} // namespace testsupport
