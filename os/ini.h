// INI profile files as Windows reads and writes them. On Windows these are the platform's
// profile functions; on Linux a reader and writer of the same format (CRLF written, LF and a
// UTF-8 BOM accepted, section and key names compared without regard to case).
#pragma once

#include <string>

namespace os {

// GetPrivateProfileInt semantics: leading digits of the value ("12abc" is 12), one leading '-'
// or '+' allowed, a value without leading digits is 0 ("abc" is 0); the default when the file,
// section or key is missing or the value is empty.
int ini_read_int(const char* path, const char* section, const char* key, int default_value);

// GetPrivateProfileString semantics: the value with surrounding blanks removed (and one pair
// of surrounding quotes), default when missing.
std::string ini_read_string(const char* path, const char* section, const char* key,
                            const char* default_value);

// WritePrivateProfileString semantics: replaces or adds the key, adding the section at the end
// when missing; a null value deletes the key, a null key the whole section. Blanks before the
// value are dropped. False when the file cannot be written (for example the folder is missing).
// Linux: every other line of the file stays byte for byte, the file is replaced whole (a new
// file renamed over it) so a failed write never leaves half a file, and a section, key or value
// holding a line break is refused (false), as it would add lines nobody wrote.
bool ini_write_string(const char* path, const char* section, const char* key, const char* value);

} // namespace os
