// INI profile files as Windows reads and writes them. On Windows these are the platform's
// profile functions; on Linux a reader and writer of the same format (CRLF written, LF and a
// UTF-8 BOM accepted, section and key names compared without regard to case).
#pragma once

#include <string>

namespace os {

// GetPrivateProfileInt semantics: leading digits of the value ("12abc" is 12), a leading '-'
// allowed, default when the file, section or key is missing or the value has no digits.
int ini_read_int(const char* path, const char* section, const char* key, int default_value);

// GetPrivateProfileString semantics: the value with surrounding blanks removed (and one pair
// of surrounding quotes), default when missing.
std::string ini_read_string(const char* path, const char* section, const char* key,
                            const char* default_value);

// WritePrivateProfileString semantics: replaces or adds the key, adding the section at the end
// when missing. False when the file cannot be written (for example the folder is missing).
bool ini_write_string(const char* path, const char* section, const char* key, const char* value);

} // namespace os
