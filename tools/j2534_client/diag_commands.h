// The client's diagnostic commands on ISO 15765: "uds" (one request and its answer), "dtc"
// (the trouble codes of every ECU that answers, or clearing them) and "flash" (the standard
// download sequence of an image, checked against the software version DID afterwards).
#pragma once

#include "tools/j2534_client/passthru_api.h"

#include <cstdio>
#include <string>
#include <vector>

namespace j2534client {

// Each returns the exit status: 0 done, 1 a step failed or the vehicle refused, 2 bad
// arguments (reported on err).
int RunUds(const PassThruApi& api, const std::vector<std::string>& args, std::FILE* out,
           std::FILE* err);
int RunDtc(const PassThruApi& api, const std::vector<std::string>& args, std::FILE* out,
           std::FILE* err);
int RunFlash(const PassThruApi& api, const std::vector<std::string>& args, std::FILE* out,
             std::FILE* err);

extern const char kDiagCommandsUsage[];

} // namespace j2534client
