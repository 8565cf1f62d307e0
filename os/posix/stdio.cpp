#include "os/stdio.h"

namespace os {

void set_stdout_binary() {}

} // namespace os
