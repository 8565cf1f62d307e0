// A small host program for the tests that need a process of its own: a host executable with
// a given name or folder, or a second process beside the test.
// Usage: api_host <library> <result-file> load|mutex|connect|open|openquit
#include "j2534/j2534_api.h"
#include "os/clock.h"
#include "os/mutex.h"
#include "os/thread.h"
#include "tests/e2e/api/host_program.h"
#include "tests/e2e/api/open_probe.h"

#include <fstream>
#include <string>

namespace {

int Connect(const j2534client::PassThruApi& api, std::ofstream& out) {
    J2534_U32 deviceId = 0;
    out << "open=" << api.Open(nullptr, &deviceId) << "\n";
    for (J2534_U32 protocol : {ISO9141, CAN}) {
        J2534_U32 channelId = 0;
        const uint32_t start = os::tick_ms();
        // Each at a bit rate its bus runs at: the VCI refuses others.
        const J2534_U32 baud = protocol == CAN ? 500000 : 10400;
        const J2534_STATUS status = api.Connect(deviceId, protocol, 0, baud, &channelId);
        out << "connect" << protocol << "=" << status << " id=" << channelId
            << " ms=" << (os::tick_ms() - start) << "\n";
    }
    out << "close=" << api.Close(deviceId) << "\n";
    return 0;
}

// Open with no VCI behind the device path: the status, the DeviceID, how long it took and
// what the probe saw meanwhile; with quitAfterMs the quit message comes during the wait.
int OpenAlone(const j2534client::PassThruApi& api, std::ofstream& out, unsigned quitAfterMs) {
    J2534_U32 deviceId = 77;
    e2ehost::OpenProbe probe(api, quitAfterMs);
    const uint32_t start = os::tick_ms();
    const J2534_STATUS status = api.Open(nullptr, &deviceId);
    const uint32_t took = os::tick_ms() - start;
    out << probe.Report() << "\n";
    out << "open=" << status << " id=" << deviceId << " ms=" << took << "\n";
    char text[80] = {};
    api.GetLastError(text);
    text[79] = '\0';
    out << "error=" << text << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    e2ehost::Host host;
    // The mutex is looked at from a process that has not loaded the library.
    if (const int rc = e2ehost::Start(argc, argv, &host, {"mutex"}); rc != 0) {
        return rc;
    }
    if (host.scenario == "mutex") {
        host.out << "mutex=" << (os::NamedMutex::exists("Global\\TAV J2534 DLL Running") ? 1 : 0)
                 << "\n";
        return 0;
    }
    host.out << "loaded\n";
    if (host.scenario == "connect") {
        return Connect(host.api, host.out);
    }
    if (host.scenario == "open") {
        return OpenAlone(host.api, host.out, 0);
    }
    if (host.scenario == "openquit") {
        return OpenAlone(host.api, host.out, 1000);
    }
    return host.scenario == "load" ? 0 : 6;
}
