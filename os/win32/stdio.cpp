#include "os/stdio.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace os {

void set_stdout_binary() {
    _setmode(_fileno(stdout), _O_BINARY);
}

} // namespace os
