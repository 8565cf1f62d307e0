#include "tools/j2534_client/library_loader.h"

#include "os/wine_path.h"

#include <windows.h>

namespace j2534client {

std::unique_ptr<LoadedLibrary> LoadedLibrary::Open(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryA(os::wine_path(path).c_str());
    if (module == nullptr) {
        if (error != nullptr) {
            *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        }
        return nullptr;
    }
    return std::unique_ptr<LoadedLibrary>(new LoadedLibrary(module));
}

LoadedLibrary::~LoadedLibrary() {
    Close();
}

void* LoadedLibrary::Symbol(const char* name) const {
    if (handle_ == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void* LoadedLibrary::SymbolByOrdinal(unsigned ordinal) const {
    if (handle_ == nullptr || ordinal == 0 || ordinal > 0xFFFF) {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_),
                                                  MAKEINTRESOURCEA(static_cast<WORD>(ordinal))));
}

bool LoadedLibrary::Close() {
    if (handle_ == nullptr) {
        return true;
    }
    const bool ok = FreeLibrary(static_cast<HMODULE>(handle_)) != FALSE;
    handle_ = nullptr;
    return ok;
}

std::string DefaultLibraryPath() {
    char exe[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string dir = ".";
    if (n > 0 && n < MAX_PATH) {
        dir.assign(exe, n);
        const size_t slash = dir.find_last_of("\\/");
        dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    }
    return dir + "\\TAVJPS32.dll";
}

} // namespace j2534client
