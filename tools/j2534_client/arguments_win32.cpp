#include "tools/j2534_client/arguments.h"

#include "tools/j2534_client/utf8_win32.h"

#include <windows.h>

#include <shellapi.h>

namespace j2534client {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) {
        args.push_back(Utf8FromWide(wide[i], wcslen(wide[i])));
    }
    LocalFree(wide);
    return args;
}

} // namespace j2534client
