#include "tools/j2534_client/option_scan.h"

namespace j2534client {

bool ScanOptions(const std::vector<std::string>& args, const std::string& allowed,
                 const std::string& flags, const char* command, std::vector<std::string>* words,
                 std::FILE* err,
                 const std::function<bool(const std::string&, const std::string&)>& on_option) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) != 0) {
            words->push_back(a);
            continue;
        }
        if (allowed.find(a + " ") == std::string::npos) {
            std::fprintf(err, "j2534 %s: unknown option \"%s\"\n", command, a.c_str());
            return false;
        }
        if (flags.find(a + " ") != std::string::npos) {
            if (!on_option(a, std::string())) {
                return false;
            }
            continue;
        }
        if (i + 1 >= args.size()) {
            std::fprintf(err, "j2534 %s: %s needs a value\n", command, a.c_str());
            return false;
        }
        if (!on_option(a, args[++i])) {
            return false;
        }
    }
    return true;
}

} // namespace j2534client
