#include "tests/e2e/vehicle/vehicle_fixture.h"

#include "os/thread.h"
#include "tests/e2e/api/test_platform.h"

#include <algorithm>

namespace apitest {

sim::VehicleSettings FastVehicle() {
    sim::VehicleSettings v;
    for (sim::EcuConfig& e : v.config.ecus) {
        e.timings.erase_ms = 120;
        e.timings.p2_star_ms = 100; // a second "pending" within the erase
        e.timings.s3_ms = 400;
        e.timings.security_delay_ms = 400;
    }
    return v;
}

void VehicleTest::TearDown() {
    if (open_ && api_.Close != nullptr)
        api_.Close(deviceId_);
    ApiTest::TearDown();
}

void VehicleTest::Start(sim::VehicleSettings vehicle, bool open) {
    sim::Options options;
    options.name = vciName_;
    options.root = root_.string();
    options.device.vehicle = std::move(vehicle);
    vci_ = std::make_unique<sim::Simulator>(options);
    std::string error;
    ASSERT_TRUE(vci_->start(&error)) << error;
    SetEnv("TAVJ2534_DEVICE", vci_->address());
    ASSERT_NO_FATAL_FAILURE(Load());
    if (!open)
        return;
    ASSERT_EQ(api_.Open(nullptr, &deviceId_), STATUS_NOERROR);
    open_ = true;
}

J2534_U32 VehicleTest::Connect(J2534_U32 protocol, J2534_U32 flags, J2534_U32 baud) {
    J2534_U32 channel = 0;
    EXPECT_EQ(api_.Connect(deviceId_, protocol, flags, baud, &channel), STATUS_NOERROR);
    return channel;
}

PASSTHRU_MSG VehicleTest::Message(J2534_U32 protocol, uint32_t id, const Bytes& payload,
                                  J2534_U32 txFlags) {
    PASSTHRU_MSG m{};
    m.ProtocolID = protocol;
    m.TxFlags = txFlags;
    m.Data[0] = static_cast<uint8_t>(id >> 24);
    m.Data[1] = static_cast<uint8_t>(id >> 16);
    m.Data[2] = static_cast<uint8_t>(id >> 8);
    m.Data[3] = static_cast<uint8_t>(id);
    const size_t n = std::min(payload.size(), kPassThruDataSize - 4);
    std::copy(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n), m.Data + 4);
    m.DataSize = static_cast<J2534_U32>(4 + n);
    return m;
}

void VehicleTest::FlowControl(J2534_U32 channel, uint32_t rxId, uint32_t txId, J2534_U32 txFlags) {
    PASSTHRU_MSG mask = Message(ISO15765, 0xFFFFFFFF, {}, txFlags);
    PASSTHRU_MSG pattern = Message(ISO15765, rxId, {}, txFlags);
    PASSTHRU_MSG flow = Message(ISO15765, txId, {}, txFlags);
    J2534_U32 id = 0;
    ASSERT_EQ(api_.StartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &id),
              STATUS_NOERROR);
}

void VehicleTest::PassAll(J2534_U32 channel) {
    PASSTHRU_MSG mask = Message(CAN, 0, {});
    PASSTHRU_MSG pattern = Message(CAN, 0, {});
    J2534_U32 id = 0;
    ASSERT_EQ(api_.StartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &id),
              STATUS_NOERROR);
}

J2534_STATUS VehicleTest::SetConfig(J2534_U32 channel, J2534_U32 parameter, J2534_U32 value) {
    SCONFIG c{parameter, value};
    SCONFIG_LIST list{1, &c};
    return api_.Ioctl(channel, SET_CONFIG, &list, nullptr);
}

J2534_STATUS VehicleTest::Send(J2534_U32 channel, J2534_U32 protocol, uint32_t id,
                               const Bytes& payload, J2534_U32 txFlags) {
    PASSTHRU_MSG m = Message(protocol, id, payload, txFlags);
    J2534_U32 one = 1;
    return api_.WriteMsgs(channel, &m, &one, 1000);
}

std::vector<PASSTHRU_MSG> VehicleTest::ReadFor(J2534_U32 channel, uint32_t ms) {
    std::vector<PASSTHRU_MSG> out;
    const uint32_t start = os::tick_ms();
    PASSTHRU_MSG m;
    while (out.size() < 256) {
        const uint32_t spent = os::tick_ms() - start;
        if (spent >= ms)
            break;
        J2534_U32 one = 1;
        if (api_.ReadMsgs(channel, &m, &one, std::min<uint32_t>(ms - spent, 50)) ==
                STATUS_NOERROR &&
            one == 1)
            out.push_back(m);
    }
    return out;
}

Bytes VehicleTest::Uds(J2534_U32 channel, uint32_t txId, uint32_t rxId, const Bytes& request,
                       J2534_U32 txFlags, uint32_t timeoutMs) {
    pending_ = 0;
    if (Send(channel, ISO15765, txId, request, txFlags) != STATUS_NOERROR)
        return {};
    const uint32_t start = os::tick_ms();
    PASSTHRU_MSG m;
    while (os::tick_ms() - start < timeoutMs) {
        J2534_U32 one = 1;
        if (api_.ReadMsgs(channel, &m, &one, 100) != STATUS_NOERROR || one != 1)
            continue;
        if ((m.RxStatus & (TX_MSG_TYPE | START_OF_MESSAGE)) != 0 || IdOf(m) != rxId)
            continue;
        Bytes payload = PayloadOf(m);
        if (payload.size() == 3 && payload[0] == 0x7F && payload[2] == 0x78) {
            ++pending_;
            continue;
        }
        return payload;
    }
    return {};
}

uint32_t IdOf(const PASSTHRU_MSG& m) {
    if (m.DataSize < 4)
        return 0xFFFFFFFF;
    return (static_cast<uint32_t>(m.Data[0]) << 24) | (static_cast<uint32_t>(m.Data[1]) << 16) |
           (static_cast<uint32_t>(m.Data[2]) << 8) | m.Data[3];
}

Bytes PayloadOf(const PASSTHRU_MSG& m) {
    if (m.DataSize < 4 || m.DataSize > kPassThruDataSize)
        return {};
    return Bytes(m.Data + 4, m.Data + m.DataSize);
}

} // namespace apitest
