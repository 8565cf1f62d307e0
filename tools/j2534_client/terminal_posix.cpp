#include "tools/j2534_client/terminal.h"

#include <unistd.h>

namespace j2534client {

bool StderrIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

} // namespace j2534client
