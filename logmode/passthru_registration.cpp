#include "logmode/passthru_registration.h"

#include "j2534/j2534_registration.h"
#include "os/file.h"
#include "os/paths.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace logmode {

namespace {

fs::path RegistrationFile() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        throw std::runtime_error("HOME is not set");
    }
    return fs::path(home) / ".passthru" / j2534reg::kJsonFileName;
}

// The library in the installed layout: from the tool's folder (bin) to the library folder.
fs::path InstalledLibrary() {
    return fs::path(os::host_executable_path()).parent_path() / TAV_LIBRARY_FROM_TOOL;
}

// J2534 hosts keep only registrations whose library name ends in .so.
bool HostsLoad(const std::string& library) {
    return library.size() >= 3 && library.compare(library.size() - 3, 3, ".so") == 0;
}

// The .so link beside a versioned file (libX.so.1 -> libX.so) when it leads to that very file;
// else the path as given.
fs::path ByLinkName(const fs::path& library) {
    const std::string name = library.filename().string();
    const size_t versioned = name.find(".so.");
    if (versioned == std::string::npos) {
        return library;
    }
    const fs::path link = library.parent_path() / name.substr(0, versioned + 3);
    std::error_code ec;
    return fs::equivalent(link, library, ec) ? link : library;
}

int Fail(const std::string& reason) {
    std::fprintf(stderr, "VelmoJ2534LogMode: %s\n", reason.c_str());
    return 1;
}

int Register(const std::vector<std::string>& args) {
    fs::path library;
    if (args.size() == 2 && args[0] == "--library") {
        library = args[1];
    } else if (args.empty()) {
        library = InstalledLibrary();
    } else {
        return Fail("usage: register [--library PATH]");
    }
    std::error_code ec;
    // Symbolic links are kept: the .so link stays right across upgrades of the library.
    library = fs::absolute(library, ec).lexically_normal();
    if (ec || !fs::is_regular_file(library, ec)) {
        return Fail("no library at " + library.string() + " (give one with --library PATH)");
    }
    library = ByLinkName(library);
    if (!HostsLoad(library.string())) {
        return Fail("J2534 hosts load no library whose name does not end in .so: " +
                    library.string());
    }
    const fs::path file = RegistrationFile();
    fs::create_directories(file.parent_path(), ec);
    // Written beside and renamed over, so a host never reads half a file.
    const fs::path temporary = file.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << RegistrationJson(library.string());
        out.close();
        if (!out) {
            fs::remove(temporary, ec);
            return Fail("could not write " + temporary.string());
        }
    }
    fs::rename(temporary, file, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return Fail("could not write " + file.string());
    }
    std::printf("registered %s in %s\n", library.c_str(), file.c_str());
    return 0;
}

int Unregister(const std::vector<std::string>& args) {
    if (!args.empty()) {
        return Fail("usage: unregister");
    }
    const fs::path file = RegistrationFile();
    std::error_code ec;
    if (!fs::remove(file, ec) && ec) {
        return Fail("could not remove " + file.string() + ": " + ec.message());
    }
    std::printf("not registered: %s is gone\n", file.c_str());
    return 0;
}

} // namespace

bool IsRegistrationCommand(const std::string& command) {
    return command == "register" || command == "unregister";
}

int RunRegistrationCommand(const std::string& command, const std::vector<std::string>& args) {
    return command == "register" ? Register(args) : Unregister(args);
}

void PrintRegistrationStatus(std::FILE* out) {
    const fs::path file = RegistrationFile();
    // Outside input: only a regular file of a bounded size is read.
    std::string text;
    if (!os::read_file(file.c_str(), &text)) {
        std::fprintf(out, "registered: no\n");
        return;
    }
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    const auto lib = json.is_object() ? json.find("FUNCTION_LIB") : json.end();
    if (json.is_discarded() || !json.is_object() || lib == json.end() || !lib->is_string()) {
        std::fprintf(out, "registered: %s is not a registration (register again)\n", file.c_str());
        return;
    }
    const std::string library = lib->get<std::string>();
    std::error_code ec;
    const char* state = !fs::is_regular_file(library, ec) ? " (missing)"
                        : !HostsLoad(library)
                            ? " (an old name that J2534 hosts skip: register again)"
                            : "";
    std::fprintf(out, "registered: %s%s (%s)\n", library.c_str(), state, file.c_str());
}

std::string RegistrationJson(const std::string& library) {
    nlohmann::ordered_json json;
    json["NAME"] = j2534reg::kDeviceName;
    json["VENDOR"] = j2534reg::kVendor;
    json["FUNCTION_LIB"] = library;
    for (const j2534reg::Protocol& protocol : j2534reg::kProtocols) {
        json[protocol.name] = protocol.ours;
    }
    return json.dump(4) + "\n";
}

} // namespace logmode
