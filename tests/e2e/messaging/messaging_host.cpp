// A host program for the messaging tests that need the library in a process of a given name.
// Usage: messaging_host <library> <result-file> read|placeholder
//   read:        open, connect ISO 15765, read two messages (5 s), report their RxStatus
//   placeholder: open, connect ISO 9141 (a channel of the library only for the protocol
//                layer host), and run every messaging function on it
#include "j2534/j2534_api.h"
#include "tests/e2e/api/host_program.h"

#include <fstream>
#include <string>

namespace {

int Read(const j2534client::PassThruApi& api, std::ofstream& out) {
    J2534_U32 deviceId = 0;
    J2534_U32 channelId = 0;
    out << "open=" << api.Open(nullptr, &deviceId) << "\n";
    out << "connect=" << api.Connect(deviceId, ISO15765, 0, 500000, &channelId) << "\n";
    out.flush();
    PASSTHRU_MSG msgs[2] = {};
    J2534_U32 count = 2;
    out << "read=" << api.ReadMsgs(channelId, msgs, &count, 5000) << " count=" << count;
    for (J2534_U32 i = 0; i < count && i < 2; ++i) {
        out << " rx" << i << "=" << msgs[i].RxStatus;
    }
    out << "\n";
    out << "close=" << api.Close(deviceId) << "\n";
    return 0;
}

int Placeholder(const j2534client::PassThruApi& api, std::ofstream& out) {
    J2534_U32 deviceId = 0;
    J2534_U32 channelId = 0;
    out << "open=" << api.Open(nullptr, &deviceId) << "\n";
    out << "connect=" << api.Connect(deviceId, ISO9141, 0, 10400, &channelId) << "\n";
    PASSTHRU_MSG msg{};
    msg.ProtocolID = ISO9141;
    J2534_U32 one = 1;
    out << "write0=" << api.WriteMsgs(channelId, &msg, &one, 0) << "\n"; // DataSize 0
    PASSTHRU_MSG got{};
    one = 1;
    out << "read=" << api.ReadMsgs(channelId, &got, &one, 100) << "\n";
    J2534_U32 filterId = 77;
    out << "filter=" << api.StartMsgFilter(channelId, PASS_FILTER, &msg, &msg, nullptr, &filterId)
        << " id=" << filterId << "\n";
    out << "stopfilter=" << api.StopMsgFilter(channelId, 5) << "\n";
    SCONFIG config[2] = {{DATA_RATE, 1}, {LOOPBACK, 7}};
    SCONFIG_LIST list{2, config};
    out << "getconfig=" << api.Ioctl(channelId, GET_CONFIG, &list, nullptr)
        << " rate=" << config[0].Value << " loopback=" << config[1].Value << "\n";
    uint8_t address = 0x33;
    SBYTE_ARRAY in{1, &address};
    uint8_t keys[2] = {};
    SBYTE_ARRAY keyBytes{2, keys};
    out << "fivebaud=" << api.Ioctl(channelId, FIVE_BAUD_INIT, &in, &keyBytes) << "\n";
    out << "ioctl6=" << api.Ioctl(channelId, 0x06, nullptr, nullptr) << "\n";
    out << "close=" << api.Close(deviceId) << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    e2ehost::Host host;
    if (const int rc = e2ehost::Start(argc, argv, &host); rc != 0) {
        return rc;
    }
    if (host.scenario == "read") {
        return Read(host.api, host.out);
    }
    if (host.scenario == "placeholder") {
        return Placeholder(host.api, host.out);
    }
    return 6;
}
