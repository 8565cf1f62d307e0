// The daily-log decoder behind tav_logdecode, callable in-process by tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Reads the whole daily log at in_path and descrambles it into *text. False, with a one-line
// reason in *error, when the file cannot be read.
bool ReadDailyLog(const std::string& in_path, std::string* text, std::string* error);

// The program: parses the arguments, writes the text to out (or to the -o file), usage and
// errors to err. Returns the exit status: 0 done, 1 error, 2 bad usage.
int RunLogDecode(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
