#include "tools/j2534_client/info_command.h"

#include "tools/j2534_client/status_names.h"

#include <string>

namespace j2534client {

namespace {

constexpr J2534_U32 kInfoBaudRate = 500000;

class Steps {
public:
    Steps(const PassThruApi& api, std::FILE* out) : api_(api), out_(out) {}

    // Prints "<step>: <status>[ (<detail>)]" and, on failure, the last-error text.
    bool Report(const std::string& step, J2534_STATUS status, const std::string& detail = "") {
        std::fprintf(out_, "%s: %s", step.c_str(), StatusName(status).c_str());
        if (!detail.empty()) {
            std::fprintf(out_, " (%s)", detail.c_str());
        }
        std::fprintf(out_, "\n");
        if (status != STATUS_NOERROR) {
            failed_ = true;
            std::fprintf(out_, "  last error: %s\n", LastErrorText().c_str());
        }
        return status == STATUS_NOERROR;
    }

    std::string LastErrorText() {
        char text[80] = {};
        if (api_.GetLastError(text) != STATUS_NOERROR) {
            return "(not available)";
        }
        text[sizeof text - 1] = '\0';
        return text;
    }

    bool failed() const { return failed_; }

private:
    const PassThruApi& api_;
    std::FILE* out_;
    bool failed_ = false;
};

} // namespace

int RunInfo(const PassThruApi& api, std::FILE* out) {
    Steps steps(api, out);

    J2534_U32 deviceId = 0;
    const J2534_STATUS opened = api.Open(nullptr, &deviceId);
    if (!steps.Report("PassThruOpen", opened, "DeviceID " + std::to_string(deviceId))) {
        return 1;
    }

    char firmware[80] = {};
    char dll[80] = {};
    char apiVersion[80] = {};
    if (steps.Report("PassThruReadVersion", api.ReadVersion(deviceId, firmware, dll, apiVersion))) {
        firmware[79] = dll[79] = apiVersion[79] = '\0';
        std::fprintf(out,
                     "  firmware version: %s\n  library version:  %s\n  API version:      %s\n",
                     firmware, dll, apiVersion);
    }

    char text[80] = {};
    const J2534_STATUS lastError = api.GetLastError(text);
    text[79] = '\0';
    steps.Report("PassThruGetLastError", lastError, text);

    J2534_U32 channelId = 0;
    const J2534_STATUS connected = api.Connect(deviceId, ISO15765, 0, kInfoBaudRate, &channelId);
    if (steps.Report("PassThruConnect ISO15765 500000", connected,
                     "ChannelID " + std::to_string(channelId))) {
        steps.Report("PassThruDisconnect " + std::to_string(channelId), api.Disconnect(channelId));
    }

    steps.Report("PassThruClose", api.Close(deviceId));
    return steps.failed() ? 1 : 0;
}

} // namespace j2534client
