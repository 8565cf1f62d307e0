// The client's vehicle commands: "obd" (VIN and engine speed of the engine ECU), "monitor"
// (received messages with their time stamps) and "send" (one message, then the answers).
#pragma once

#include "tools/j2534_client/passthru_api.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace j2534client {

// Each returns the exit status: 0 done, 1 a step failed or the vehicle did not answer,
// 2 bad arguments (reported on err).
int RunObd(const PassThruApi& api, const std::vector<std::string>& args, std::FILE* out,
           std::FILE* err);
// Runs until stop becomes true, --count messages were printed or --seconds ran out.
int RunMonitor(const PassThruApi& api, const std::vector<std::string>& args,
               const std::atomic<bool>& stop, std::FILE* out, std::FILE* err);
int RunSend(const PassThruApi& api, const std::vector<std::string>& args, std::FILE* out,
            std::FILE* err);

// The usage lines of the three commands.
extern const char kVehicleCommandsUsage[];

} // namespace j2534client
