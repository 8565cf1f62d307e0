// The fourteen functions of a loaded J2534 library, found by name.
#pragma once

#include "j2534/j2534_api.h"
#include "tools/j2534_client/library_loader.h"

#include <memory>
#include <string>

namespace j2534client {

struct PassThruApi {
    PTOPEN Open = nullptr;
    PTCLOSE Close = nullptr;
    PTCONNECT Connect = nullptr;
    PTDISCONNECT Disconnect = nullptr;
    PTREADMSGS ReadMsgs = nullptr;
    PTWRITEMSGS WriteMsgs = nullptr;
    PTSTARTPERIODICMSG StartPeriodicMsg = nullptr;
    PTSTOPPERIODICMSG StopPeriodicMsg = nullptr;
    PTSTARTMSGFILTER StartMsgFilter = nullptr;
    PTSTOPMSGFILTER StopMsgFilter = nullptr;
    PTSETPROGRAMMINGVOLTAGE SetProgrammingVoltage = nullptr;
    PTREADVERSION ReadVersion = nullptr;
    PTGETLASTERROR GetLastError = nullptr;
    PTIOCTL Ioctl = nullptr;
};

// The export names in ordinal order (ordinal = index + 1).
inline constexpr const char* kPassThruNames[14] = {
    "PassThruOpen",
    "PassThruClose",
    "PassThruConnect",
    "PassThruDisconnect",
    "PassThruReadMsgs",
    "PassThruWriteMsgs",
    "PassThruStartPeriodicMsg",
    "PassThruStopPeriodicMsg",
    "PassThruStartMsgFilter",
    "PassThruStopMsgFilter",
    "PassThruSetProgrammingVoltage",
    "PassThruReadVersion",
    "PassThruGetLastError",
    "PassThruIoctl",
};

// Binds every function by name. False with the missing names in *missing.
bool BindPassThruApi(const LoadedLibrary& library, PassThruApi* api, std::string* missing);
// Loads the library at path and binds every function: nullptr with the reason in *error
// (the loader's, or "missing exports: " and the names).
std::unique_ptr<LoadedLibrary> LoadPassThruLibrary(const std::string& path, PassThruApi* api,
                                                   std::string* error);

} // namespace j2534client
