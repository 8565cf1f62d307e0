// Loads a J2534 library by path with the system's loader and finds its functions.
#pragma once

#include <memory>
#include <string>

namespace j2534client {

class LoadedLibrary {
public:
    // nullptr with a reason in *error when the library cannot be loaded.
    static std::unique_ptr<LoadedLibrary> Open(const std::string& path, std::string* error);
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // The exported function of that name, nullptr when there is none.
    void* Symbol(const char* name) const;
    // The export at that ordinal (Windows); nullptr where the platform has no ordinals.
    void* SymbolByOrdinal(unsigned ordinal) const;
    // Unloads now (also done by the destructor). True when the system accepted the unload.
    bool Close();

private:
    explicit LoadedLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

// Our library beside the running program: libTAVJPS32.so or TAVJPS32.dll.
std::string DefaultLibraryPath();

} // namespace j2534client
