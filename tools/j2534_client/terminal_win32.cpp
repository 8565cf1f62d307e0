#include "tools/j2534_client/terminal.h"

#include <io.h>
#include <stdio.h>

namespace j2534client {

bool StderrIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

} // namespace j2534client
