// The update dialog (resource 129): fetches the list, downloads the newest installer on a
// thread of its own and closes with 0 (nothing to install), 2 (installer ready) or 3 (cancelled).
#pragma once

#include "logmode/http_client.h"

#include <windows.h>

#include <string>

namespace logmode::win32 {

inline constexpr INT_PTR kUpdateNothing = 0;
inline constexpr INT_PTR kUpdateReady = 2;
inline constexpr INT_PTR kUpdateCancelled = 3;

struct UpdateOutcome {
    INT_PTR result = kUpdateNothing;
    std::string installer_path; // set with kUpdateReady
};

// Runs the dialog modally over owner. proxy: the settings read when the main dialog opened.
UpdateOutcome RunUpdateDialog(HINSTANCE instance, HWND owner, const ProxySettings& proxy);

// The progress bar position for the counters; -1 while total is 0 (the position stays).
int ProgressPosition(uint64_t downloaded, uint64_t total);

} // namespace logmode::win32
