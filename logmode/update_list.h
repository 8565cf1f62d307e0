// The update list: its entry format, the version rule, the choice of the newest entry and of the
// installer entry, the installed version, and what the installer is called on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace logmode {

inline constexpr size_t kMaxListEntries = 20;
inline constexpr char kInstalledVersionFile[] = "C:\\DEDERIZAVOD\\DownloadedVersion.dat";

struct UpdateEntry {
    std::string host;        // location without "http://", up to its first "/"
    std::string remote_path; // location path from that "/" on, then the file name
    std::string file_name;
    std::string version; // 11 characters after the first "_" of the file name, dots removed
    uint32_t size = 0;
};

// Entries in list order; the list ends at the first incomplete entry; of the first 20 entries,
// the malformed ones (IsWellFormedVersion false, or a size that is not a plain decimal of 1 to
// 4294967295) are skipped.
std::vector<UpdateEntry> ParseUpdateList(std::string_view text);

// The version rule alone.
std::string VersionOfFileName(std::string_view file_name);
// True when the 11 characters after the first "_" are "NN.NN.NN.NN" (digits, dots at the
// third, sixth and ninth place).
bool IsWellFormedVersion(std::string_view file_name);

struct Choice {
    size_t chosen;    // the newest entry (ties go to the later one)
    size_t installer; // the newest entry whose remote path ends with "exe", else entry 0
};
// Empty list: nullopt.
std::optional<Choice> ChooseNewest(const std::vector<UpdateEntry>& entries);

// The installed version from the content of DownloadedVersion.dat ("%s%s%s0%s" of characters
// 2-3, 4-5, 6-7 and 8); empty content gives an empty version.
std::string InstalledVersionFromText(std::string_view content);
// Reads DownloadedVersion.dat (at most 49 bytes); empty when it cannot be read.
std::string ReadInstalledVersion();

// The part of the remote path after its first "J2534_" (without it: from the sixth character).
std::string LocalFileName(std::string_view remote_path);
// False for a name that would not stay a plain file inside the update folder: empty, path
// separators, a drive or stream colon, "." or "..", characters Windows refuses, trailing dot or
// blank, or a reserved device name (CON, NUL, COM1, ... with or without extension).
bool IsSafeLocalFileName(std::string_view name);
// The 40 characters before the last 4 of the remote path; empty when it is too short.
std::string ExpectedDigest(std::string_view remote_path);
// True for 40 upper-case hexadecimal characters.
bool IsDigestText(std::string_view text);

} // namespace logmode
