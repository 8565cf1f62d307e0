// program_resources [--admin NAME]... [--uninstaller NAME]... FILE...: reads each program's
// manifest and version resource as Windows does (the image as data) and checks what every
// program of ours carries: the execution level (asInvoker; requireAdministrator for the files
// named with --admin), common controls 6, DPI awareness, the supported systems, and the version
// texts with LegalCopyright. A file named with --uninstaller describes itself as the
// uninstaller, unlike every other file given. Prints one line per file; exits 1 when any file
// lacks something.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

std::string Manifest(const char* path) {
    HMODULE image = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (image == nullptr) {
        return {};
    }
    std::string text;
    HRSRC found = FindResourceA(image, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)); // RT_MANIFEST
    HGLOBAL loaded = found != nullptr ? LoadResource(image, found) : nullptr;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes != nullptr) {
        text.assign(static_cast<const char*>(bytes), SizeofResource(image, found));
    }
    FreeLibrary(image);
    return text;
}

std::string VersionText(const std::vector<char>& data, const char* name) {
    char* value = nullptr;
    UINT size = 0;
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (data.empty() ||
        !VerQueryValueA(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &size) ||
        value == nullptr) {
        return {};
    }
    return std::string(value, size > 0 && value[size - 1] == '\0' ? size - 1 : size);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Has(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

} // namespace

int main(int argc, char** argv) {
    std::set<std::string> admin;
    std::set<std::string> uninstallers;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--admin") == 0 && i + 1 < argc) {
            admin.insert(argv[++i]);
        } else if (std::strcmp(argv[i], "--uninstaller") == 0 && i + 1 < argc) {
            uninstallers.insert(argv[++i]);
        } else {
            // A Linux path from the test runner: Wine's Z: drive.
            std::string file = argv[i];
            if (!file.empty() && file[0] == '/') {
                file = "Z:" + file;
                for (char& c : file) {
                    c = c == '/' ? '\\' : c;
                }
            }
            files.push_back(file);
        }
    }
    if (files.empty()) {
        std::fprintf(
            stderr, "usage: program_resources [--admin NAME]... [--uninstaller NAME]... FILE...\n");
        return 2;
    }
    int failures = 0;
    std::map<std::string, std::string> descriptions;
    for (const std::string& file : files) {
        const std::string name = BaseName(file);
        std::vector<std::string> missing;
        const std::string manifest = Manifest(file.c_str());
        const std::string level = admin.count(name) != 0 ? "requireAdministrator" : "asInvoker";
        if (manifest.empty()) {
            missing.push_back("manifest");
        } else {
            if (!Has(manifest, ("level=\"" + level + "\"").c_str())) {
                missing.push_back(level);
            }
            if (!Has(manifest, "Microsoft.Windows.Common-Controls") ||
                !Has(manifest, "version=\"6.0.0.0\"")) {
                missing.push_back("common controls 6");
            }
            if (!Has(manifest, "dpiAware")) {
                missing.push_back("DPI awareness");
            }
            if (!Has(manifest, "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}")) {
                missing.push_back("supportedOS Windows 10");
            }
        }
        DWORD ignored = 0;
        std::vector<char> data(GetFileVersionInfoSizeA(file.c_str(), &ignored));
        if (!data.empty() &&
            !GetFileVersionInfoA(file.c_str(), 0, static_cast<DWORD>(data.size()), data.data())) {
            data.clear();
        }
        const char* required[] = {"FileDescription", "FileVersion", "ProductVersion",
                                  "LegalCopyright"};
        for (const char* key : required) {
            if (VersionText(data, key).empty()) {
                missing.push_back(key);
            }
        }
        if (VersionText(data, "CompanyName") != "Velmo") {
            missing.push_back("CompanyName Velmo");
        }
        if (VersionText(data, "ProductName") != "TAV J2534") {
            missing.push_back("ProductName TAV J2534");
        }
        std::printf("%s: %s | %s | %s | %s | %s\n", name.c_str(),
                    VersionText(data, "FileDescription").c_str(),
                    VersionText(data, "FileVersion").c_str(),
                    VersionText(data, "ProductVersion").c_str(),
                    VersionText(data, "LegalCopyright").c_str(), level.c_str());
        for (const std::string& what : missing) {
            std::printf("  missing: %s\n", what.c_str());
        }
        failures += missing.empty() ? 0 : 1;
        descriptions[name] = VersionText(data, "FileDescription");
    }
    // The uninstaller written by the installer's own script would carry the installer's texts.
    for (const std::string& name : uninstallers) {
        const auto own = descriptions.find(name);
        if (own == descriptions.end() || !Has(own->second, "uninstaller")) {
            std::printf("%s: not described as the uninstaller\n", name.c_str());
            ++failures;
            continue;
        }
        for (const auto& [other, description] : descriptions) {
            if (other != name && description == own->second) {
                std::printf("%s: described as %s is\n", name.c_str(), other.c_str());
                ++failures;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
