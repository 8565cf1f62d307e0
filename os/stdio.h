// Standard output as a byte stream.
#pragma once

namespace os {

// Makes standard output binary: no newline translation (Windows); nothing to do on POSIX.
void set_stdout_binary();

} // namespace os
