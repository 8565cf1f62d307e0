// The library against a simulated vehicle: an open device, helpers to connect channels, set
// flow-control and pass filters, send CAN identifiers with data and read what comes back,
// and one UDS exchange that waits through "response pending".
#pragma once

#include "sim/vehicle/vehicle.h"
#include "tests/e2e/api/api_fixture.h"

#include <cstdint>
#include <vector>

namespace apitest {

using Bytes = std::vector<uint8_t>;

// The built-in vehicle with timings short enough for tests.
sim::VehicleSettings FastVehicle();

class VehicleTest : public ApiTest {
protected:
    void TearDown() override;

    // Starts the simulator with this vehicle, loads the library and opens the device (unless
    // open is false: the client's commands open it themselves).
    void Start(sim::VehicleSettings vehicle = FastVehicle(), bool open = true);

    J2534_U32 Connect(J2534_U32 protocol, J2534_U32 flags = 0, J2534_U32 baud = 500000);
    // FLOW_CONTROL_FILTER: messages from rxId, flow control (and writes) to txId.
    void FlowControl(J2534_U32 channel, uint32_t rxId, uint32_t txId, J2534_U32 txFlags = 0);
    void PassAll(J2534_U32 channel);
    J2534_STATUS SetConfig(J2534_U32 channel, J2534_U32 parameter, J2534_U32 value);

    static PASSTHRU_MSG Message(J2534_U32 protocol, uint32_t id, const Bytes& payload,
                                J2534_U32 txFlags = 0);
    J2534_STATUS Send(J2534_U32 channel, J2534_U32 protocol, uint32_t id, const Bytes& payload,
                      J2534_U32 txFlags = 0);
    // What arrives within ms (all of it; at most 256 messages).
    std::vector<PASSTHRU_MSG> ReadFor(J2534_U32 channel, uint32_t ms);

    // One UDS request on an ISO 15765 channel whose flow-control filter is set: the first
    // final answer from rxId (response pending is waited through), as its payload; empty
    // when none came within timeoutMs.
    Bytes Uds(J2534_U32 channel, uint32_t txId, uint32_t rxId, const Bytes& request,
              J2534_U32 txFlags = 0, uint32_t timeoutMs = 3000);
    // How many "response pending" answers the last Uds() waited through.
    int pending_ = 0;

    J2534_U32 deviceId_ = 0;
    bool open_ = false;
};

uint32_t IdOf(const PASSTHRU_MSG& m);
Bytes PayloadOf(const PASSTHRU_MSG& m);

} // namespace apitest
