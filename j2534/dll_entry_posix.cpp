// The library's load and unload hook on Linux: a constructor and destructor of the shared
// object. A load cannot be refused here; start-up has no failing step on Linux.
#include "j2534/tav_j2534_app.h"

namespace {

__attribute__((constructor)) void OnLibraryLoad() {
    TavLibraryLoad();
}

// Runs at dlclose and at process exit; the link's threads are still alive at either point
// and are stopped by the shut-down, so nothing of ours runs once the code is unmapped.
__attribute__((destructor)) void OnLibraryUnload() {
    TavLibraryUnload(false);
}

} // namespace
