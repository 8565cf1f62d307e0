// Debug output, the one message box, and sockets start-up.
#pragma once

namespace os {

// Sends text unchanged to the debug channel (OutputDebugStringA on Windows; the system log
// at debug level with ident "TAVJPS32" on Linux, and standard error when TAVJ2534_DEBUG=1).
void debug_output(const char* text);

// Shows a modal message box with an OK button and waits until the user closes it
// (standard error on Linux).
void message_box(const char* text, const char* caption);

// Starts Windows Sockets asking for version 1.1; true when that version is offered.
// Always true on Linux.
bool sockets_startup();
void sockets_cleanup();

} // namespace os
