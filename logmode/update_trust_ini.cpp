// Linux: the update server and the signers live beside the log switch in the settings file.
#include "logmode/settings.h"
#include "logmode/update_flow.h"

#include "os/ini.h"

namespace logmode {

const char kUpdateTrustPlace[] = "section UPDATE of C:\\DEDERIZAVOD\\RERUDU32.ini";
const char kSetSignersHint[] = "Set it there to the SHA-1 thumbprint of the certificate that "
                               "signs the installers.";
const char kNoServerText[] =
    "No update server is set (SERVER in section UPDATE of C:\\DEDERIZAVOD\\RERUDU32.ini).";

std::string ReadUpdateServer() {
    std::string value = os::ini_read_string(kSettingsFile, "UPDATE", "SERVER", "");
    if (value.size() > 1024) {
        value.resize(1024);
    }
    return value;
}

SignerList ReadTrustedSigners() {
    // Thumbprint lists can be long; read past the 1024 limit of the other values.
    return ParseSigners(os::ini_read_string(kSettingsFile, "UPDATE", "SIGNERS", ""));
}

} // namespace logmode
