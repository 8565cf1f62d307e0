// The library's load and unload hook on Windows.
#include "dll/tav_j2534_app.h"

#include <windows.h>

// Never waits for a thread here: the loader lock is held. A library thread holds a reference
// on this module, so an unload through FreeLibrary only reaches this point once none runs;
// at process exit (reserved != NULL) the system has ended them already.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(instance);
        return TavLibraryLoad() ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
        TavLibraryUnload(reserved != nullptr);
        return TRUE;
    default:
        return TRUE;
    }
}
