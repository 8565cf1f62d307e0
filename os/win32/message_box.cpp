// The one message box of the library, on Win32.
#include "os/debug.h"

#include <windows.h>

namespace os {

void message_box(const char* text, const char* caption) {
    MessageBoxA(nullptr, text, caption, MB_OK);
}

} // namespace os
