// Debug output on Win32: the debugger's channel.
#include "os/debug.h"

#include <windows.h>

namespace os {

void debug_output(const char* text) {
    if (text != nullptr) {
        OutputDebugStringA(text);
    }
}

} // namespace os
