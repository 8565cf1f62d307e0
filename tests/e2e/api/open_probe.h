// What the open's wait does to the calling thread, looked at from outside while it waits.
// Windows: the calling thread has a window, and a second thread sends it WM_NULL with
// SendMessageTimeout (SMTO_ABORTIFHUNG, 200 ms) every 100 ms, as Windows does to tell whether
// a program still responds; now and then a message whose window procedure calls
// PassThruConnect. Linux: no window; the second thread calls PassThruConnect itself.
#pragma once

#include "tools/j2534_client/passthru_api.h"

#include <memory>
#include <string>

namespace e2ehost {

class OpenProbe {
public:
    // quitAfterMs > 0: then the second thread sends a message whose window procedure posts
    // the quit message, as a host's closing main window does (Windows only).
    OpenProbe(const j2534client::PassThruApi& api, unsigned quitAfterMs);
    ~OpenProbe();
    OpenProbe(const OpenProbe&) = delete;
    OpenProbe& operator=(const OpenProbe&) = delete;

    // Stops the second thread and reports, one line:
    // "probe sent=<n> failed=<n> calls=<n> refused=<n>": the messages sent and those that
    // timed out or failed, the PassThruConnect calls made during the wait and how many of
    // them got ERR_FAILED.
    std::string Report();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace e2ehost
