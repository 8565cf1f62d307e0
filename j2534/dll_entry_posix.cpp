// The library's load and unload hook on Linux. A load cannot be refused here; start-up has
// no failing step on Linux.
#include "j2534/tav_j2534_app.h"

#include <cstdlib>

namespace {

// Runs at dlclose and at process exit, before the static objects built during start-up are
// destroyed (exit handlers run in reverse order of registration, and this one is registered
// after start-up). The link's threads are stopped by the shut-down, so nothing of ours runs
// once the code is unmapped.
void OnLibraryUnload() {
    TavLibraryUnload(false);
}

__attribute__((constructor)) void OnLibraryLoad() {
    TavLibraryLoad();
    std::atexit(OnLibraryUnload);
}

} // namespace
