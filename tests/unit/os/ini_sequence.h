// The fixed sequence of INI writes that both backends replay into a new file; the bytes that
// result must equal data/ini_expected.ini, which holds what Windows' own profile functions
// write for it.
#pragma once

namespace ostest {

struct IniWrite {
    const char* section;
    const char* key;
    const char* value;
};

inline constexpr IniWrite kIniSequence[] = {
    {"LOG", "SET", "1"},                           // new file
    {"LOG", "LEVEL", "2"},                         // second key of the first section
    {"UPDATE", "SERVER", "updates.example.test"},  // second section
    {"UPDATE", "SIGNERS", "  ab12cd"},             // blanks before a value are dropped
    {"LOG", "SET", "0"},                           // overwrite
    {"log", "Level", "3"},                         // section and key in other case
    {"Update", "PORT", "80"},                      // new key, section named in other case
    {"UPDATE", "SERVER", "mirror.example.test  "}, // overwrite, trailing blanks
};

struct IniValue {
    const char* section;
    const char* key;
    const char* value;
};

// What reading the file back gives.
inline constexpr IniValue kIniSequenceValues[] = {
    {"LOG", "SET", "0"},
    {"LOG", "LEVEL", "3"},
    {"UPDATE", "SERVER", "mirror.example.test"},
    {"UPDATE", "SIGNERS", "ab12cd"},
    {"UPDATE", "PORT", "80"},
};

} // namespace ostest
