// An open device with one ISO 15765 channel at 500 kbit/s on the simulated VCI, and the
// messages and byte helpers the messaging tests share.
#pragma once

#include "core/command_builder.h"
#include "os/clock.h"
#include "os/thread.h"
#include "tests/e2e/api/api_fixture.h"

#include <cstring>
#include <initializer_list>
#include <vector>

namespace apitest {

inline PASSTHRU_MSG Msg(J2534_U32 protocol, std::initializer_list<uint8_t> data,
                        J2534_U32 txFlags = 0) {
    PASSTHRU_MSG m{};
    m.ProtocolID = protocol;
    m.TxFlags = txFlags;
    m.DataSize = static_cast<J2534_U32>(data.size());
    size_t i = 0;
    for (uint8_t b : data) {
        m.Data[i++] = b;
    }
    return m;
}

inline sim::VehicleMsg VMsg(J2534_U32 protocol, std::vector<uint8_t> data, uint32_t rxStatus = 0) {
    sim::VehicleMsg m;
    m.protocol = protocol;
    m.rx_status = rxStatus;
    m.timestamp = 1000;
    m.data = std::move(data);
    return m;
}

inline uint32_t U32At(const sim::Bytes& b, size_t at) {
    return at + 4 <= b.size() ? tavlink::ReadU32(b.data() + at) : 0xDEADBEEFu;
}
inline uint16_t U16At(const sim::Bytes& b, size_t at) {
    return at + 2 <= b.size() ? tavlink::ReadU16(b.data() + at) : 0xDEADu;
}

class Messaging : public OpenedApiTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OpenedApiTest::SetUp());
        ASSERT_EQ(api_.Connect(deviceId_, ISO15765, 0, 500000, &channel_), STATUS_NOERROR);
        ASSERT_EQ(channel_, 1u);
        vci_->clear_commands();
    }

    // The channel key of a channel as the VCI names it.
    static uint32_t Key(J2534_U32 channel, J2534_U32 protocol) {
        return (channel << 24) | protocol;
    }

    // channel_ and more ISO 15765 channels after it, count in all.
    std::vector<J2534_U32> Channels(J2534_U32 count) {
        std::vector<J2534_U32> channels = {channel_};
        for (J2534_U32 expected = 2; expected <= count; ++expected) {
            J2534_U32 more = 0;
            EXPECT_EQ(api_.Connect(deviceId_, ISO15765, 0, 500000, &more), STATUS_NOERROR);
            EXPECT_EQ(more, expected);
            channels.push_back(more);
        }
        return channels;
    }

    // Records the VCI sent reach the library's queue over the transport; give them time.
    static void LetRecordsArrive() { os::sleep_ms(150); }

    J2534_STATUS SetConfig(J2534_U32 channel, J2534_U32 parameter, J2534_U32 value) {
        SCONFIG c{parameter, value};
        SCONFIG_LIST list{1, &c};
        return api_.Ioctl(channel, SET_CONFIG, &list, nullptr);
    }

    // The flow-control filter an ISO 15765 write to txId needs: the answers come from
    // txId + 8 (0x7DF, functional, from itself).
    void AllowWritesTo(J2534_U32 channel, uint32_t txId) {
        const uint32_t rxId = txId == 0x7DF ? txId : txId + 8;
        PASSTHRU_MSG mask = Msg(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
        PASSTHRU_MSG pattern = Msg(
            ISO15765, {0x00, 0x00, static_cast<uint8_t>(rxId >> 8), static_cast<uint8_t>(rxId)});
        PASSTHRU_MSG flow = Msg(
            ISO15765, {0x00, 0x00, static_cast<uint8_t>(txId >> 8), static_cast<uint8_t>(txId)});
        J2534_U32 id = 0;
        ASSERT_EQ(api_.StartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &id),
                  STATUS_NOERROR);
        vci_->clear_commands();
    }

    J2534_U32 channel_ = 0;
};

} // namespace apitest
