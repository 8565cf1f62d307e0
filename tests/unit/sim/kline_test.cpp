// The K-line ECU after its initialisations.
#include "sim/device/device.h"
#include "sim_test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace simtest;

simtest::Served Do(sim::Device& d, const Bytes& cmd) {
    return Serve(d, cmd, 1000);
}

// The one received message a write caused.
Bytes Answer(sim::Device& d, uint32_t key, const Bytes& request) {
    simtest::Served r = Do(d, Write(key, request));
    EXPECT_EQ(0u, Status(r.answer));
    if (r.records.size() != 1)
        return {};
    sim::VehicleMsg m;
    sim::parse_vehicle_msg(r.records[0].data() + 12, r.records[0].size() - 12, &m);
    return m.data;
}

TEST(SimKLine, KwpAfterFastInitAndObdAfterFiveBaudInit) {
    sim::Device d({});
    const uint32_t kwp = 0x01000004, obd = 0x02000003;
    ASSERT_EQ(0u, Status(Do(d, Connect(kwp, 10400)).answer));
    EXPECT_TRUE(Do(d, Write(kwp, {0xC2, 0x33, 0xF1, 0x01, 0x0C})).records.empty())
        << "nobody talks before an initialisation";
    ASSERT_EQ(0u, Status(Do(d, Ioctl(0x05, Msg(kwp, {0xC1, 0x33, 0xF1, 0x81}))).answer));
    struct Row {
        const char* what;
        Bytes request, answer;
    };
    const Row kwp_rows[] = {
        {"start session", {0x82, 0x10, 0xF1, 0x10, 0x81}, {0x82, 0xF1, 0x10, 0x50, 0x81}},
        {"engine speed",
         {0xC2, 0x33, 0xF1, 0x01, 0x0C},
         {0x84, 0xF1, 0x10, 0x41, 0x0C, 0x0C, 0x80}},
        {"local identifier 01",
         {0x82, 0x10, 0xF1, 0x21, 0x01},
         {0x85, 0xF1, 0x10, 0x61, 0x01, 0x0C, 0x80, 0x7D}},
        {"trouble codes",
         {0x84, 0x10, 0xF1, 0x18, 0x02, 0xFF, 0x00},
         {0x85, 0xF1, 0x10, 0x58, 0x01, 0x01, 0x71, 0xE0}},
        {"unknown service", {0x81, 0x10, 0xF1, 0x23}, {0x83, 0xF1, 0x10, 0x7F, 0x23, 0x11}},
        {"tester present", {0x81, 0x10, 0xF1, 0x3E}, {0x81, 0xF1, 0x10, 0x7E}},
    };
    for (const Row& row : kwp_rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Answer(d, kwp, row.request), row.answer);
    }
    ASSERT_EQ(0u, Status(Do(d, Connect(obd, 10400)).answer));
    ASSERT_EQ(0u, Status(Do(d, Ioctl(0x04, Concat({U32s({1}), {0x33}}))).answer));
    EXPECT_EQ(Answer(d, obd, {0x68, 0x6A, 0xF1, 0x01, 0x0C}),
              (Bytes{0x48, 0x6B, 0x10, 0x41, 0x0C, 0x0C, 0x80}));
    EXPECT_EQ(Answer(d, obd, {0x68, 0x6A, 0xF1, 0x03}),
              (Bytes{0x48, 0x6B, 0x10, 0x43, 0x01, 0x01, 0x71}));
}

} // namespace
