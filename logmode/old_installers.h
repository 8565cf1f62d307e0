// Removing downloaded installers that are older than 30 days.
#pragma once

#include <cstdint>
#include <string>

namespace logmode {

inline constexpr int64_t kInstallerMaxAgeMs = 30LL * 86400 * 1000;

// Deletes every file (not folder) matching folder\*.exe whose creation time lies more than 30
// days before now_unix_ms. Returns how many were deleted.
int DeleteOldInstallers(const std::string& folder, int64_t now_unix_ms);

} // namespace logmode
