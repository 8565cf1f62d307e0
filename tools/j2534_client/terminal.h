// Whether standard error is a terminal (the flash progress bar goes there only then).
#pragma once

namespace j2534client {

bool StderrIsTerminal();

} // namespace j2534client
