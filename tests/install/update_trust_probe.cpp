// update_trust_probe: prints the update server and the trusted signers exactly as the 32-bit
// Windows tool reads them (installer_test.sh runs it in the installed prefix).
#include "logmode/settings.h"

#include <cstdio>

int main() {
    const logmode::SignerList signers = logmode::ReadTrustedSigners();
    std::printf("SERVER=%s\nSIGNERS=", logmode::ReadUpdateServer().c_str());
    for (size_t i = 0; i < signers.thumbprints.size(); ++i) {
        std::printf("%s%s", i > 0 ? "," : "", signers.thumbprints[i].c_str());
    }
    std::printf("\n");
    return 0;
}
