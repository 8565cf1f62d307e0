#include "tools/j2534_client/library_loader.h"

#include "os/wine_path.h"
#include "tools/j2534_client/utf8_win32.h"

#include <windows.h>

namespace j2534client {

std::unique_ptr<LoadedLibrary> LoadedLibrary::Open(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryW(WideFromUtf8(os::wine_path(path)).c_str());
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
    // Long paths too: the buffer of the longest path the system allows.
    std::wstring exe(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    std::string dir = ".";
    if (n > 0 && n < exe.size()) {
        exe.resize(n);
        const size_t slash = exe.find_last_of(L"\\/");
        dir = slash == std::wstring::npos ? "." : Utf8FromWide(exe.substr(0, slash));
    }
    return dir + "\\TAVJPS32.dll";
}

} // namespace j2534client
