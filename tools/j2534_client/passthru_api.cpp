#include "tools/j2534_client/passthru_api.h"

namespace j2534client {

namespace {

template <typename Fn>
void Bind(const LoadedLibrary& library, const char* name, Fn* fn, std::string* missing) {
    *fn = reinterpret_cast<Fn>(library.Symbol(name));
    if (*fn == nullptr) {
        if (!missing->empty()) {
            *missing += ", ";
        }
        *missing += name;
    }
}

} // namespace

bool BindPassThruApi(const LoadedLibrary& library, PassThruApi* api, std::string* missing) {
    std::string names;
    Bind(library, kPassThruNames[0], &api->Open, &names);
    Bind(library, kPassThruNames[1], &api->Close, &names);
    Bind(library, kPassThruNames[2], &api->Connect, &names);
    Bind(library, kPassThruNames[3], &api->Disconnect, &names);
    Bind(library, kPassThruNames[4], &api->ReadMsgs, &names);
    Bind(library, kPassThruNames[5], &api->WriteMsgs, &names);
    Bind(library, kPassThruNames[6], &api->StartPeriodicMsg, &names);
    Bind(library, kPassThruNames[7], &api->StopPeriodicMsg, &names);
    Bind(library, kPassThruNames[8], &api->StartMsgFilter, &names);
    Bind(library, kPassThruNames[9], &api->StopMsgFilter, &names);
    Bind(library, kPassThruNames[10], &api->SetProgrammingVoltage, &names);
    Bind(library, kPassThruNames[11], &api->ReadVersion, &names);
    Bind(library, kPassThruNames[12], &api->GetLastError, &names);
    Bind(library, kPassThruNames[13], &api->Ioctl, &names);
    if (missing != nullptr) {
        *missing = names;
    }
    return names.empty();
}

std::unique_ptr<LoadedLibrary> LoadPassThruLibrary(const std::string& path, PassThruApi* api,
                                                   std::string* error) {
    auto library = LoadedLibrary::Open(path, error);
    if (!library) {
        return nullptr;
    }
    std::string missing;
    if (!BindPassThruApi(*library, api, &missing)) {
        *error = "missing exports: " + missing;
        return nullptr;
    }
    return library;
}

} // namespace j2534client
