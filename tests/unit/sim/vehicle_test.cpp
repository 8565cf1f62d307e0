// The simulated vehicle: loopback, filters, periodic messages, the ECUs and flood mode, seen
// as the 0x1004 records the device sends.
#include "sim/device/device.h"
#include "sim_test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace simtest;

constexpr uint32_t kIso1 = 0x01000006; // ISO15765 on ChannelID 1
constexpr uint32_t kIso2 = 0x02000006;
constexpr uint32_t kCan1 = 0x01000005; // CAN on ChannelID 1
constexpr uint32_t kCan2 = 0x02000005;
constexpr uint32_t kTxMsgType = 0x01;
constexpr uint32_t kStartOfMessage = 0x02;
constexpr uint32_t kTxDone = 0x09; // TX_MSG_TYPE | TX_INDICATION

const Bytes kVin = {'1', 'T', 'A', 'V', 'J', '2', '5', '3', '4',
                    'S', 'I', 'M', '0', '0', '0', '0', '1'};

struct Record {
    uint32_t key, rx_status, timestamp;
    Bytes data;
};

// Every record is checked on the way: its layout, and ExtraDataIndex (the DataSize of a
// message, 0 for an indication).
std::vector<Record> Records(const std::vector<Bytes>& raw) {
    std::vector<Record> out;
    for (const Bytes& r : raw) {
        EXPECT_EQ(sim::kFnRxMessage, sim::read_u16(r.data() + 2));
        EXPECT_EQ(r.size(), sim::read_u16(r.data()));
        sim::VehicleMsg m;
        EXPECT_EQ(r.size() - 12, sim::parse_vehicle_msg(r.data() + 12, r.size() - 12, &m));
        EXPECT_EQ(sim::read_u32(r.data() + 12), m.protocol);
        const bool indication = (m.rx_status & (kStartOfMessage | 0x08)) != 0;
        EXPECT_EQ(indication ? 0u : m.data.size(), m.extra_index);
        out.push_back({m.protocol, m.rx_status, m.timestamp, m.data});
    }
    return out;
}

class SimVehicle : public ::testing::Test {
protected:
    Served Do(const Bytes& cmd) { return Serve(device_, cmd, now_); }
    uint32_t Run(const Bytes& cmd) { return Status(Do(cmd).answer); }
    // Writes one message and returns the records it caused, after the TxDone indication an
    // ISO 15765 message brings first (checked here).
    std::vector<Record> Send(uint32_t key, const Bytes& data) {
        auto r = Do(Write(key, data));
        EXPECT_EQ(0u, Status(r.answer));
        auto recs = Records(r.records);
        if ((key & 0xFF) == 6) {
            EXPECT_FALSE(recs.empty());
            if (recs.empty())
                return recs;
            EXPECT_EQ(kTxDone, recs[0].rx_status);
            EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), recs[0].data);
            recs.erase(recs.begin());
        }
        return recs;
    }
    uint32_t Filter(uint32_t channel, uint32_t type, uint32_t id, const Bytes& mask,
                    const Bytes& pattern, const Bytes& flow = {}) {
        const uint32_t key = (channel << 24) | 6;
        Bytes payload = Concat({U32s({channel, type, id}), Msg(key, mask), Msg(key, pattern)});
        if (type == 3)
            payload = Concat({payload, Msg(key, flow)});
        return Run(Command(sim::kFnStartFilter, payload));
    }
    void EcuChannel() {
        ASSERT_EQ(0u, Run(Connect(kIso1, 500000)));
        ASSERT_EQ(0u, Filter(1, 3, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x07, 0xE8},
                             {0x00, 0x00, 0x07, 0xE0}));
        // Functional requests go out through a flow-control filter of their own.
        ASSERT_EQ(0u, Filter(1, 3, 1, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x07, 0xDF},
                             {0x00, 0x00, 0x07, 0xDF}));
    }

    sim::Device device_{sim::DeviceSettings{}};
    uint64_t now_ = 1000;
};

TEST_F(SimVehicle, LoopbackEchoesWrittenMessagesPerChannel) {
    ASSERT_EQ(0u, Run(Connect(kCan1, 500000)));
    ASSERT_EQ(0u, Run(Connect(kCan2, 500000))); // the channel named last
    ASSERT_EQ(0u, Run(Ioctl(0x02, U32s({1, 0x03, 1}))));
    const Bytes msg = {0x00, 0x00, 0x07, 0x55, 0x01, 0x02};
    auto echo = Send(kCan2, msg);
    ASSERT_EQ(1u, echo.size());
    EXPECT_EQ(kCan2, echo[0].key);
    EXPECT_EQ(kTxMsgType, echo[0].rx_status);
    EXPECT_EQ(msg, echo[0].data);
    EXPECT_NE(255u, echo[0].timestamp);
    EXPECT_TRUE(Send(kCan1, msg).empty()) << "channel 1 has no loopback";
    // GET_CONFIG answers for the channel named last (the write above named channel 1).
    auto cfg = Do(Ioctl(0x01, U32s({1, 0x03, 9})));
    EXPECT_EQ(U32s({1, 0x03, 0}), Bytes(cfg.answer.begin() + 16, cfg.answer.end()));
    Send(kCan2, msg);
    cfg = Do(Ioctl(0x01, U32s({1, 0x03, 9})));
    EXPECT_EQ(U32s({1, 0x03, 1}), Bytes(cfg.answer.begin() + 16, cfg.answer.end()));
    ASSERT_EQ(0u, Run(Ioctl(0x02, U32s({1, 0x03, 0}))));
    EXPECT_TRUE(Send(kCan2, msg).empty()) << "loopback switched off again";
}

// What the engine ECU answers (identifier 0x7E8, then the payload), behind a flow-control
// filter for 0x7E8.
TEST_F(SimVehicle, EngineEcuAnswersObdAndUdsRequests) {
    EcuChannel();
    struct Case {
        const char* what;
        Bytes request;
        Bytes answer; // empty: no answer at all
    };
    const Bytes id = {0x00, 0x00, 0x07, 0xE8};
    const Case cases[] = {
        {"supported PIDs, functional",
         {0, 0, 0x07, 0xDF, 0x01, 0x00},
         Concat({id, {0x41, 0x00, 0x98, 0x1A, 0x80, 0x13}})},
        {"engine speed 800 rpm",
         {0, 0, 0x07, 0xE0, 0x01, 0x0C},
         Concat({id, {0x41, 0x0C, 0x0C, 0x80}})},
        {"coolant 85 C", {0, 0, 0x07, 0xE0, 0x01, 0x05}, Concat({id, {0x41, 0x05, 0x7D}})},
        {"unknown PID, physical", {0, 0, 0x07, 0xE0, 0x01, 0x99}, Concat({id, {0x7F, 0x01, 0x31}})},
        {"unknown PID, functional: silent", {0, 0, 0x07, 0xDF, 0x01, 0x99}, {}},
        {"mode 01 without PID", {0, 0, 0x07, 0xE0, 0x01}, Concat({id, {0x7F, 0x01, 0x13}})},
        {"VIN, mode 09 PID 02",
         {0, 0, 0x07, 0xDF, 0x09, 0x02},
         Concat({id, {0x49, 0x02, 0x01}, kVin})},
        {"UDS read VIN F190",
         {0, 0, 0x07, 0xE0, 0x22, 0xF1, 0x90},
         Concat({id, {0x62, 0xF1, 0x90}, kVin})},
        {"UDS unknown DID", {0, 0, 0x07, 0xE0, 0x22, 0xF1, 0x91}, Concat({id, {0x7F, 0x22, 0x31}})},
        {"TesterPresent", {0, 0, 0x07, 0xE0, 0x3E, 0x00}, Concat({id, {0x7E, 0x00}})},
        {"TesterPresent, no answer wanted", {0, 0, 0x07, 0xE0, 0x3E, 0x80}, {}},
        {"unknown service, physical",
         {0, 0, 0x07, 0xE0, 0x23, 0x03},
         Concat({id, {0x7F, 0x23, 0x11}})},
        {"unknown service, functional: silent", {0, 0, 0x07, 0xDF, 0x23, 0x03}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto recs = Send(kIso1, c.request);
        if (c.answer.empty()) {
            EXPECT_TRUE(recs.empty());
            continue;
        }
        // More than seven payload bytes travel as a multi-frame message: its first frame
        // shows first, as an indication that carries only the identifier.
        const bool multi = c.answer.size() > 4 + 7;
        ASSERT_EQ(multi ? 2u : 1u, recs.size());
        if (multi) {
            EXPECT_EQ(kStartOfMessage, recs[0].rx_status);
            EXPECT_EQ(id, recs[0].data);
        }
        EXPECT_EQ(kIso1, recs.back().key);
        EXPECT_EQ(0u, recs.back().rx_status);
        EXPECT_EQ(c.answer, recs.back().data);
    }
    // Another ECU's identifier has no flow-control filter here: more than a single frame is
    // refused; a 29-bit one does not fit an 11-bit channel.
    EXPECT_EQ(
        0x17u,
        Status(Do(Write(kIso1, {0, 0, 0x07, 0xE1, 0x22, 0xF1, 0x90, 0xF1, 0x87, 0xF1, 0x8C, 0xF1}))
                   .answer));
    EXPECT_EQ(0x0Au, Status(Do(Write(kIso1, {0x18, 0xDB, 0x33, 0xF1, 0x01, 0x0C})).answer));
}

// A write is answered once its last frame is on the bus: TxDone, then the loopback copy, then
// the answer, then what the ECU answers. Without bus timing that is all at once.
TEST_F(SimVehicle, AWriteIsAnsweredAfterItsTxDoneAndLoopbackCopy) {
    EcuChannel();
    ASSERT_EQ(0u, Run(Ioctl(0x02, U32s({1, 0x03, 1})))); // loopback
    const Bytes request = {0, 0, 0x07, 0xE0, 0x22, 0xF1, 0x90};
    const Bytes cmd = Write(kIso1, request);
    sim::Device::Reply held = device_.handle(cmd.data(), cmd.size(), now_);
    EXPECT_FALSE(held.answer_due) << "not before the bus has carried it";
    std::vector<Bytes> raw = device_.run_bus(now_);
    ASSERT_GE(raw.size(), 3u);
    auto recs = Records({raw[0], raw[1]});
    EXPECT_EQ(kTxDone, recs[0].rx_status);
    EXPECT_EQ(Bytes(request.begin(), request.begin() + 4), recs[0].data);
    EXPECT_EQ(kTxMsgType, recs[1].rx_status);
    EXPECT_EQ(request, recs[1].data);
    EXPECT_EQ(sim::kFnWrite, sim::read_u16(raw[2].data() + 2));
    EXPECT_EQ(0u, Status(raw[2]));
    auto answer = Records(std::vector<Bytes>(raw.begin() + 3, raw.end()));
    ASSERT_EQ(2u, answer.size()) << "the VIN answer's first-frame indication, then the answer";
    EXPECT_EQ(kStartOfMessage, answer[0].rx_status);
    EXPECT_EQ(Concat({{0x00, 0x00, 0x07, 0xE8, 0x62, 0xF1, 0x90}, kVin}), answer[1].data);
    EXPECT_TRUE(device_.run_bus(now_).empty());
}

// With bus timing a long transfer takes its time: the batch's answer comes when the bus time
// of its last frame is reached, right behind the TxDone stamped with that time.
TEST_F(SimVehicle, ALongWriteIsAnsweredAtTheBusTimeOfItsLastFrame) {
    sim::DeviceSettings s;
    s.vehicle.bus_timing = true;
    sim::Device d(s);
    auto run = [&](const Bytes& c) { return Status(Serve(d, c, now_).answer); };
    ASSERT_EQ(0u, run(Connect(kIso1, 500000)));
    const Bytes ff = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(0u, run(Command(sim::kFnStartFilter,
                              Concat({U32s({1, 3, 0}), Msg(kIso1, ff), Msg(kIso1, {0, 0, 7, 0xE8}),
                                      Msg(kIso1, {0, 0, 7, 0xE0})}))));
    Bytes request = {0, 0, 0x07, 0xE0, 0x2E, 0x01, 0x00};
    request.resize(4 + 4095, 0x55);
    const Bytes cmd = Write(kIso1, request);
    ASSERT_FALSE(d.handle(cmd.data(), cmd.size(), now_).answer_due);
    std::vector<Record> before;
    uint64_t answered = 0;
    for (uint64_t t = now_; t < now_ + 2000 && answered == 0; ++t) {
        for (const Bytes& b : d.run_bus(t)) {
            if (sim::read_u16(b.data() + 2) == sim::kFnWrite) {
                EXPECT_EQ(0u, Status(b));
                answered = t;
                break;
            }
            auto r = Records({b});
            before.insert(before.end(), r.begin(), r.end());
        }
    }
    // 586 frames of at least 111 bits at 500 kbit/s.
    EXPECT_GE(answered, now_ + 130);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(kTxDone, before.back().rx_status);
    EXPECT_GE(before.back().timestamp, (now_ + 130) * 1000);
    EXPECT_LE(before.back().timestamp, answered * 1000);
}

TEST_F(SimVehicle, EcuIsHeardOnlyThroughAMatchingFlowControlFilterAt500k) {
    const Bytes request = {0, 0, 0x07, 0xE0, 0x01, 0x0C};
    auto status = [&](uint32_t key, const Bytes& data) {
        return Status(Do(Write(key, data)).answer);
    };
    ASSERT_EQ(0u, Run(Connect(kIso1, 500000)));
    // A single frame goes out without a flow-control filter, but the answer is not heard.
    EXPECT_TRUE(Send(kIso1, request).empty()) << "no filter";
    EXPECT_EQ(0x16u, Filter(1, 1, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x07, 0xE8}))
        << "ISO 15765 takes no pass filter";
    EXPECT_TRUE(Send(kIso1, request).empty());
    ASSERT_EQ(0u, Filter(1, 3, 1, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x07, 0xE9},
                         {0x00, 0x00, 0x07, 0xE1}));
    EXPECT_TRUE(Send(kIso1, request).empty()) << "flow control for another identifier";
    ASSERT_EQ(0u, Filter(1, 3, 2, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x07, 0xE8},
                         {0x00, 0x00, 0x07, 0xE0}));
    EXPECT_EQ(1u, Send(kIso1, request).size());
    ASSERT_EQ(0u, Run(Command(sim::kFnStopFilter, U32s({1, 2}))));
    EXPECT_TRUE(Send(kIso1, request).empty()) << "its filter stopped";
    ASSERT_EQ(0u, Filter(1, 3, 2, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x07, 0xE8},
                         {0x00, 0x00, 0x07, 0xE0}));
    EXPECT_EQ(1u, Send(kIso1, request).size());
    ASSERT_EQ(0u, Run(Ioctl(0x0A))); // CLEAR_MSG_FILTERS
    EXPECT_TRUE(Send(kIso1, request).empty());
    EXPECT_EQ(0x17u,
              status(kIso1, {0, 0, 0x07, 0xE0, 0x22, 0xF1, 0x90, 0xF1, 0x87, 0xF1, 0x8C, 0xF1}))
        << "a segmented message needs its flow-control filter";
    // The same ECU is not on a 250 kbit/s bus.
    ASSERT_EQ(0u, Run(Connect(kIso2, 250000)));
    ASSERT_EQ(0u, Filter(2, 3, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x07, 0xE8},
                         {0x00, 0x00, 0x07, 0xE0}));
    EXPECT_TRUE(Send(kIso2, request).empty());
}

// On CAN a block filter wins over a pass filter that matches the same frame.
TEST_F(SimVehicle, CanFramesPassUnlessABlockFilterMatches) {
    ASSERT_EQ(0u, Run(Connect(kCan1, 500000)));
    auto filter = [&](uint32_t type, uint32_t id, const Bytes& mask, const Bytes& pattern) {
        return Run(Command(sim::kFnStartFilter,
                           Concat({U32s({1, type, id}), Msg(kCan1, mask), Msg(kCan1, pattern)})));
    };
    const Bytes request = {0, 0, 0x07, 0xE0, 0x02, 0x01, 0x0C};
    ASSERT_EQ(0u, filter(1, 0, {0, 0, 0, 0}, {0, 0, 0, 0}));
    EXPECT_EQ(1u, Send(kCan1, request).size()) << "the engine ECU's single frame";
    ASSERT_EQ(0u, filter(2, 1, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x07, 0xE8}));
    EXPECT_TRUE(Send(kCan1, request).empty()) << "blocked";
    ASSERT_EQ(0u, Run(Command(sim::kFnStopFilter, U32s({1, 1}))));
    EXPECT_EQ(1u, Send(kCan1, request).size());
}

// The rules of each filter's messages are SimChecks.FilterStartsKeepTheJ2534Rules.
TEST_F(SimVehicle, FilterCommandsAreChecked) {
    ASSERT_EQ(0u, Run(Connect(kIso1, 500000)));
    const Bytes ff = {0xFF, 0xFF, 0xFF, 0xFF}, id = {0, 0, 0x07, 0xE8};
    EXPECT_EQ(0x07u, Filter(1, 9, 0, ff, id)) << "no such filter type";
    EXPECT_EQ(0x02u, Filter(5, 3, 0, ff, id, id)) << "channel not connected";
    EXPECT_EQ(0x16u, Run(Command(sim::kFnStopFilter, U32s({1, 12}))));
}

// A disconnect whose field names a channel closes that one and no other; a field of 0 (what
// the library sends) closes the only channel open, or with several the one named last.
TEST_F(SimVehicle, DisconnectClosesTheChannelItNamesOrTheOneNamedLast) {
    constexpr uint32_t kIso3 = 0x03000006;
    const Bytes msg = {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00};
    auto disconnect = [&](uint32_t field) {
        return Run(Command(sim::kFnDisconnect, U32s({field})));
    };
    // A write to a channel that is not open is refused as such.
    auto open = [&](uint32_t key) { return Status(Do(Write(key, msg)).answer) != 0x02; };
    ASSERT_EQ(0u, Run(Connect(kIso1, 500000)));
    ASSERT_EQ(0u, Run(Connect(kIso2, 500000)));
    ASSERT_EQ(0u, Run(Connect(kIso3, 500000)));
    struct Step {
        const char* what;
        uint32_t named; // the channel a write names right before (0: none)
        uint32_t field;
        uint32_t status;
        bool one_open, two_open, three_open; // afterwards
    };
    const Step steps[] = {
        {"a key of no open channel", kIso3, 0x04000006, 0x02, true, true, true},
        {"the right slot with another protocol", kIso3, 0x01000005, 0x02, true, true, true},
        {"the key of channel 1 while channel 3 is named last", kIso3, kIso1, 0x00, false, true,
         true},
        {"0 with two open closes the one named last", kIso2, 0, 0x00, false, false, true},
        {"0 with one open closes that one", 0, 0, 0x00, false, false, false},
        {"0 with none open", 0, 0, 0x02, false, false, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.named != 0) {
            ASSERT_TRUE(open(s.named));
        }
        EXPECT_EQ(s.status, disconnect(s.field));
        EXPECT_EQ(s.one_open, open(kIso1));
        EXPECT_EQ(s.two_open, open(kIso2));
        EXPECT_EQ(s.three_open, open(kIso3));
    }
}

// CLEAR_MSG_FILTERS and CLEAR_PERIODIC_MSGS, like every ioctl, act on the channel named last:
// another channel's filters and periodic messages keep working.
TEST_F(SimVehicle, ClearsActOnTheChannelNamedLast) {
    const Bytes ff = {0xFF, 0xFF, 0xFF, 0xFF}, id = {0, 0, 0x07, 0xE8};
    const Bytes msg = {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00};
    ASSERT_EQ(0u, Run(Connect(kIso1, 500000)));
    ASSERT_EQ(0u, Run(Connect(kIso2, 500000)));
    ASSERT_EQ(0u, Filter(1, 3, 0, ff, id, {0, 0, 0x07, 0xE0}));
    ASSERT_EQ(0u, Filter(2, 3, 1, ff, id, {0, 0, 0x07, 0xE0}));
    ASSERT_EQ(0u,
              Run(Command(sim::kFnStartPeriodic, Concat({U32s({1, 0, 100}), Msg(kIso1, msg)}))));
    ASSERT_EQ(0u,
              Run(Command(sim::kFnStartPeriodic, Concat({U32s({2, 1, 1000}), Msg(kIso2, msg)}))));
    // Channel 1's periodic message goes out: the device's own sending names no channel.
    device_.poll(now_ + 100);
    ASSERT_EQ(kIso2, device_.vehicle().current_key());
    ASSERT_EQ(0u, Run(Ioctl(0x0A))); // CLEAR_MSG_FILTERS, channel 2 named last
    ASSERT_EQ(0u, Run(Ioctl(0x09))); // CLEAR_PERIODIC_MSGS
    EXPECT_EQ(1u, device_.vehicle().channel(1)->filters.size());
    EXPECT_EQ(0u, device_.vehicle().channel(2)->filters.size());
    EXPECT_EQ(1u, device_.vehicle().channel(1)->periodic.count(0));
    EXPECT_EQ(0u, device_.vehicle().channel(2)->periodic.size());
    // The disconnect of channel 1 leaves nothing of it behind; channel 2 stays as it is.
    ASSERT_EQ(0u, Run(Command(sim::kFnDisconnect, U32s({kIso1}))));
    EXPECT_EQ(nullptr, device_.vehicle().channel(1));
    ASSERT_NE(nullptr, device_.vehicle().channel(2));
}

TEST_F(SimVehicle, PeriodicMessagesGoOutAtTheirIntervalAndWakeTheEcu) {
    EcuChannel();
    ASSERT_EQ(0u, Run(Ioctl(0x02, U32s({1, 0x03, 1}))));
    const Bytes tester_present = {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x00};
    ASSERT_EQ(0u, Run(Command(sim::kFnStartPeriodic,
                              Concat({U32s({1, 4, 100}), Msg(kIso1, tester_present)}))));
    EXPECT_EQ(now_ + 100, device_.next_due_ms());
    EXPECT_TRUE(device_.poll(now_ + 99).empty());
    auto recs = Records(device_.poll(now_ + 100));
    ASSERT_EQ(3u, recs.size()); // TxDone, the loopback copy and the ECU's answer
    EXPECT_EQ(kTxDone, recs[0].rx_status);
    EXPECT_EQ(Bytes(tester_present.begin(), tester_present.begin() + 4), recs[0].data);
    EXPECT_EQ(kTxMsgType, recs[1].rx_status);
    EXPECT_EQ(tester_present, recs[1].data);
    EXPECT_EQ((now_ + 100) * 1000, recs[1].timestamp);
    EXPECT_EQ((Bytes{0x00, 0x00, 0x07, 0xE8, 0x7E, 0x00}), recs[2].data);
    EXPECT_EQ(now_ + 200, device_.next_due_ms());
    // A poll that comes late sends once, not a burst.
    EXPECT_EQ(3u, device_.poll(now_ + 450).size());
    EXPECT_EQ(0u, Run(Command(sim::kFnStopPeriodic, U32s({1, 4}))));
    EXPECT_TRUE(device_.poll(now_ + 2000).empty());
    EXPECT_EQ(UINT64_MAX, device_.next_due_ms());
    struct Case {
        const char* what;
        uint32_t interval;
        uint32_t status;
    };
    for (const Case& c :
         {Case{"4 ms", 4, 0x0B}, Case{"65536 ms", 65536, 0x0B}, Case{"5 ms", 5, 0x00}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.status,
                  Run(Command(sim::kFnStartPeriodic,
                              Concat({U32s({1, 9, c.interval}), Msg(kIso1, tester_present)}))));
    }
    ASSERT_EQ(0u, Run(Ioctl(0x09))); // CLEAR_PERIODIC_MSGS
    EXPECT_EQ(UINT64_MAX, device_.next_due_ms());
}

TEST_F(SimVehicle, KLineEcuAnswersFiveBaudAndFastInit) {
    struct Case {
        const char* what;
        uint32_t protocol;
        Bytes address;
        uint32_t status;
        Bytes keys;
    };
    const Case cases[] = {
        {"ISO9141", 0x03, {0x33}, 0x00, {0x08, 0x08}},
        {"ISO14230", 0x04, {0x33}, 0x00, {0xE9, 0x8F}},
        {"nobody at 0x10", 0x03, {0x10}, 0x09, {}},
        {"not a K-line channel", 0x06, {0x33}, 0x0F, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0u, Run(Connect(0x01000000 | c.protocol, c.protocol == 0x06 ? 500000 : 10400)));
        const Bytes input = Concat({U32s({static_cast<uint32_t>(c.address.size())}), c.address});
        auto r = Do(Ioctl(0x04, input));
        EXPECT_EQ(c.status, Status(r.answer));
        EXPECT_EQ(Concat({U32s({static_cast<uint32_t>(c.keys.size())}), c.keys}),
                  Bytes(r.answer.begin() + 16, r.answer.end()));
    }
    ASSERT_EQ(0u, Run(Connect(0x03000004, 10400)));
    auto r = Do(Ioctl(0x05, Msg(0x03000004, {0xC1, 0x33, 0xF1, 0x81})));
    ASSERT_EQ(0u, Status(r.answer));
    sim::VehicleMsg resp;
    ASSERT_EQ(r.answer.size() - 16,
              sim::parse_vehicle_msg(r.answer.data() + 16, r.answer.size() - 16, &resp));
    EXPECT_EQ(0x03000004u, resp.protocol);
    EXPECT_EQ((Bytes{0x83, 0xF1, 0x10, 0xC1, 0xE9, 0x8F}), resp.data);
    EXPECT_EQ(0x09u, Status(Do(Ioctl(0x05, Msg(0x03000004, {0xC1, 0x33, 0xF1, 0x3E}))).answer))
        << "not a StartCommunication request";
}

TEST_F(SimVehicle, FloodSendsWrittenMessagesBackAtItsRate) {
    sim::DeviceSettings s;
    s.vehicle.flood_per_second = 100;
    sim::Device flood(s);
    auto run = [&](const Bytes& cmd) { return Status(Serve(flood, cmd, 0).answer); };
    ASSERT_EQ(0u, run(Connect(0x01000005, 500000))); // CAN
    const Bytes msg = {0x00, 0x00, 0x01, 0x23, 0xAA};
    ASSERT_EQ(0u, run(Write(0x01000005, msg)));
    size_t unfiltered = 0;
    for (uint64_t t = 0; t < 50; ++t)
        unfiltered += flood.poll(t).size();
    EXPECT_EQ(0u, unfiltered) << "nothing passes without a filter";
    ASSERT_EQ(
        0u, run(Command(sim::kFnStartFilter, Concat({U32s({1, 1, 0}), Msg(0x01000005, {0, 0, 0, 0}),
                                                     Msg(0x01000005, {0, 0, 0, 0})}))));
    std::vector<Bytes> got;
    for (uint64_t t = 50; t < 150; ++t) {
        auto recs = flood.poll(t);
        got.insert(got.end(), recs.begin(), recs.end());
    }
    EXPECT_EQ(10u, got.size()); // 100 a second for 100 ms
    for (const Record& r : Records(got)) {
        EXPECT_EQ(0u, r.rx_status);
        EXPECT_EQ(msg, r.data);
    }
}

} // namespace
