#include "tools/logdecode/log_decode.h"

#include "logs/scramble_key.h"
#include "os/paths.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr const char kUsage[] =
    "Usage: tav_logdecode [-o OUTPUT] LOGFILE\n"
    "Turns a scrambled daily log (Log_YYYYMMDD.txt) back into its text and prints it.\n"
    "A log appended to by several loads of the library, one after another, decodes whole.\n"
    "A log written by two processes at the same time may not decode: each process\n"
    "scrambled its lines from its own position in the key.\n"
    "\n"
    "  -o OUTPUT   write the text byte for byte to OUTPUT instead of standard output\n"
    "  -h, --help  show this help\n";

// "C:\DEDERIZAVOD\Log_20261218.txt" also works on Linux: such a path is mapped into the
// library's root folder like every Windows path. Any other path is used as given.
std::string LocalPath(const std::string& arg) {
    const bool windows_path = arg.size() >= 3 && arg[1] == ':' && (arg[2] == '\\' || arg[2] == '/');
    return windows_path ? os::native_path(arg) : arg;
}

} // namespace

bool ReadDailyLog(const std::string& in_path, std::string* text, std::string* error) {
    std::FILE* in = std::fopen(LocalPath(in_path).c_str(), "rb");
    if (in == nullptr) {
        *error = "cannot open " + in_path + ": " + std::strerror(errno);
        return false;
    }
    std::string content;
    std::vector<char> buf(65536);
    for (;;) {
        const std::size_t n = std::fread(buf.data(), 1, buf.size(), in);
        content.append(buf.data(), n);
        if (n < buf.size()) {
            break;
        }
    }
    const bool ok = std::ferror(in) == 0;
    std::fclose(in);
    if (!ok) {
        *error = "cannot read " + in_path;
        return false;
    }
    XorWithScrambleKey(reinterpret_cast<uint8_t*>(content.data()), content.size(), 0);
    *text = std::move(content);
    return true;
}

int RunLogDecode(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    std::string output;
    std::string input;
    bool have_input = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] != nullptr ? argv[i] : "";
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, out);
            return 0;
        }
        if (arg == "-o") {
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                std::fputs("tav_logdecode: -o needs a file name\n", err);
                std::fputs(kUsage, err);
                return 2;
            }
            output = argv[++i];
            continue;
        }
        if ((arg.size() > 1 && arg[0] == '-') || have_input) {
            std::fprintf(err, "tav_logdecode: unexpected argument \"%s\"\n", arg.c_str());
            std::fputs(kUsage, err);
            return 2;
        }
        input = arg;
        have_input = true;
    }
    if (!have_input) {
        std::fputs(kUsage, err);
        return 2;
    }

    // The whole log is read before anything is written, so "-o" naming the log itself
    // cannot truncate it before it has been read.
    std::string text;
    std::string error;
    if (!ReadDailyLog(input, &text, &error)) {
        std::fprintf(err, "tav_logdecode: %s\n", error.c_str());
        return 1;
    }
    std::FILE* target = out;
    if (!output.empty()) {
        target = std::fopen(LocalPath(output).c_str(), "wb");
        if (target == nullptr) {
            std::fprintf(err, "tav_logdecode: cannot create %s: %s\n", output.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), target) == text.size();
    ok = std::fflush(target) == 0 && ok;
    if (target != out) {
        ok = std::fclose(target) == 0 && ok;
    }
    if (!ok) {
        std::fprintf(err, "tav_logdecode: cannot write %s\n",
                     output.empty() ? "the text" : output.c_str());
        return 1;
    }
    return 0;
}
