#include "tools/j2534_client/library_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace j2534client {

std::unique_ptr<LoadedLibrary> LoadedLibrary::Open(const std::string& path, std::string* error) {
    // A bare name would make dlopen search the system folders: say "./name" for here.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) {
            const char* why = dlerror();
            *error = why != nullptr ? why : "cannot load " + path;
        }
        return nullptr;
    }
    return std::unique_ptr<LoadedLibrary>(new LoadedLibrary(handle));
}

LoadedLibrary::~LoadedLibrary() {
    Close();
}

void* LoadedLibrary::Symbol(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

void* LoadedLibrary::SymbolByOrdinal(unsigned) const {
    return nullptr;
}

bool LoadedLibrary::Close() {
    if (handle_ == nullptr) {
        return true;
    }
    const bool ok = dlclose(handle_) == 0;
    handle_ = nullptr;
    return ok;
}

std::string DefaultLibraryPath() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = ".";
    if (n > 0) {
        dir.assign(exe, static_cast<size_t>(n));
        const size_t slash = dir.rfind('/');
        dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    }
    return dir + "/libTAVJPS32.so";
}

} // namespace j2534client
