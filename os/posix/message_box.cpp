// The one message box of the library: there is no desktop to show it on, so the text goes to
// standard error, where the user of a terminal program sees it.
#include "os/debug.h"

#include <cstdio>

namespace os {

void message_box(const char* text, const char* caption) {
    std::fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "",
                 text != nullptr ? text : "");
    std::fflush(stderr);
}

} // namespace os
