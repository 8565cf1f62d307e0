// The library's load and unload hook on Linux. A load cannot be refused here; start-up has
// no failing step on Linux.
#include "dll/tav_j2534_app.h"

// The C++ runtime's exit-handler list, with this shared object's handle: the handler then
// runs at dlclose (and is forgotten there) or at process exit, whichever comes first.
extern "C" int __cxa_atexit(void (*fn)(void*), void* arg, void* dso);
extern "C" void* __dso_handle;

namespace {

// Registered after start-up, so it runs before the destructors of the static objects that
// start-up built (handlers run in reverse order). A destructor function would run after
// them at process exit. The shut-down stops the link's threads, so nothing of ours runs
// once the code is unmapped.
void OnLibraryUnload(void*) {
    TavLibraryUnload(false);
}

__attribute__((constructor)) void OnLibraryLoad() {
    TavLibraryLoad();
    __cxa_atexit(OnLibraryUnload, nullptr, &__dso_handle);
}

} // namespace
