// The bus through the library: raw CAN channels see frames, ISO 15765 channels segment and
// reassemble as their configuration says, 29-bit ECUs are reached with CAN_29BIT_ID.
#include "tests/e2e/vehicle/vehicle_fixture.h"

namespace apitest {
namespace {

struct Frame {
    uint32_t id;
    Bytes data;
    bool operator==(const Frame&) const = default;
};

std::vector<Frame> Frames(const std::vector<PASSTHRU_MSG>& msgs) {
    std::vector<Frame> out;
    for (const PASSTHRU_MSG& m : msgs)
        out.push_back({IdOf(m), PayloadOf(m)});
    return out;
}

void PrintTo(const Frame& f, std::ostream* os) {
    *os << std::hex << f.id << ":" << ::testing::PrintToString(f.data);
}

const Bytes kVin = {'1', 'T', 'A', 'V', 'J', '2', '5', '3', '4',
                    'S', 'I', 'M', '0', '0', '0', '0', '1'};

TEST_F(VehicleTest, ARawCanRequestIsAnsweredWithASingleFrame) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const J2534_U32 can = Connect(CAN);
    ASSERT_NO_FATAL_FAILURE(PassAll(can));
    ASSERT_EQ(Send(can, CAN, 0x7DF, {0x02, 0x01, 0x0C}), STATUS_NOERROR);
    // The engine answers (padded with its 0xAA); the transmission knows no PID 0C and keeps
    // quiet on a functional request.
    EXPECT_EQ(Frames(ReadFor(can, 300)),
              (std::vector<Frame>{{0x7E8, {0x04, 0x41, 0x0C, 0x0C, 0x80, 0xAA, 0xAA, 0xAA}}}));
    // A channel at another bit rate is on no bus with these ECUs.
    const J2534_U32 slow = Connect(CAN, 0, 250000);
    ASSERT_NO_FATAL_FAILURE(PassAll(slow));
    ASSERT_EQ(Send(slow, CAN, 0x7DF, {0x02, 0x01, 0x0C}), STATUS_NOERROR);
    EXPECT_TRUE(ReadFor(slow, 200).empty());
}

// A close clears the bus while the engine waits for the flow control of a first frame that
// only a raw channel saw: the engine must not wait for ever for an event the bus dropped.
TEST_F(VehicleTest, AnAnswerCutOffByACloseLeavesTheEcuAnswering) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const J2534_U32 can = Connect(CAN);
    ASSERT_NO_FATAL_FAILURE(PassAll(can));
    ASSERT_EQ(Send(can, CAN, 0x7E0, {0x03, 0x22, 0xF1, 0x90}), STATUS_NOERROR);
    const std::vector<PASSTHRU_MSG> first = ReadFor(can, 200);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(PayloadOf(first[0])[0], 0x10) << "a first frame, and no flow control answers it";

    ASSERT_EQ(api_.Close(deviceId_), STATUS_NOERROR);
    ASSERT_EQ(api_.Open(nullptr, &deviceId_), STATUS_NOERROR);
    const J2534_U32 iso = Connect(ISO15765);
    ASSERT_NO_FATAL_FAILURE(FlowControl(iso, 0x7E8, 0x7E0));
    Bytes expected = {0x62, 0xF1, 0x90};
    expected.insert(expected.end(), kVin.begin(), kVin.end());
    EXPECT_EQ(Uds(iso, 0x7E0, 0x7E8, {0x22, 0xF1, 0x90}), expected);
}

TEST_F(VehicleTest, AMultiFrameAnswerFollowsTheChannelsBlockSizeAndStMinAndShowsOnRawCan) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const J2534_U32 iso = Connect(ISO15765);
    ASSERT_NO_FATAL_FAILURE(FlowControl(iso, 0x7E8, 0x7E0, ISO15765_FRAME_PAD));
    ASSERT_EQ(SetConfig(iso, ISO15765_BS, 1), STATUS_NOERROR);
    ASSERT_EQ(SetConfig(iso, ISO15765_STMIN, 2), STATUS_NOERROR);
    const J2534_U32 can = Connect(CAN);
    ASSERT_NO_FATAL_FAILURE(PassAll(can));

    Bytes answer = Uds(iso, 0x7E0, 0x7E8, {0x22, 0xF1, 0x90}, ISO15765_FRAME_PAD);
    Bytes expected = {0x62, 0xF1, 0x90};
    expected.insert(expected.end(), kVin.begin(), kVin.end());
    EXPECT_EQ(answer, expected);
    const Bytes pad5(5, 0x00);
    const std::vector<Frame> frames = {
        {0x7E0, {0x03, 0x22, 0xF1, 0x90, 0, 0, 0, 0}},
        {0x7E8, {0x10, 0x14, 0x62, 0xF1, 0x90, '1', 'T', 'A'}},
        {0x7E0, {0x30, 0x01, 0x02, 0, 0, 0, 0, 0}}, // BS 1, STmin 2 ms, padded
        {0x7E8, {0x21, 'V', 'J', '2', '5', '3', '4', 'S'}},
        {0x7E0, {0x30, 0x01, 0x02, 0, 0, 0, 0, 0}}, // after each block of one
        {0x7E8, {0x22, 'I', 'M', '0', '0', '0', '0', '1'}},
    };
    EXPECT_EQ(Frames(ReadFor(can, 300)), frames);

    // Without ISO15765_FRAME_PAD a single frame is as long as its bytes.
    EXPECT_EQ(Uds(iso, 0x7E0, 0x7E8, {0x3E, 0x00}), (Bytes{0x7E, 0x00}));
    EXPECT_EQ(Frames(ReadFor(can, 200)),
              (std::vector<Frame>{{0x7E0, {0x02, 0x3E, 0x00}},
                                  {0x7E8, {0x02, 0x7E, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}}}));
}

// With bus timing the time stamps are bus time, so the gaps between frames show STmin.
TEST_F(VehicleTest, TheVciSendsAsTheEcusFlowControlSaysUnlessBsTxAndStMinTxOverrideIt) {
    sim::VehicleSettings timed = FastVehicle();
    timed.bus_timing = true;
    ASSERT_NO_FATAL_FAILURE(Start(timed));
    const J2534_U32 iso = Connect(ISO15765);
    ASSERT_NO_FATAL_FAILURE(FlowControl(iso, 0x7E9, 0x7E1));
    const J2534_U32 can = Connect(CAN);
    ASSERT_NO_FATAL_FAILURE(PassAll(can));
    // 100 bytes: a first frame and 14 consecutive frames. The transmission ECU asks for
    // blocks of 8 with 1 ms between frames.
    Bytes request = {0x31, 0x01, 0x12, 0x34};
    request.resize(100, 0x5A);
    const Bytes unknown_routine = {0x7F, 0x31, 0x31};
    struct Seen {
        size_t flow_controls = 0;
        std::vector<uint32_t> gaps_us; // between our consecutive frames
    };
    auto seen = [&]() {
        Seen s;
        uint32_t last = 0;
        for (const PASSTHRU_MSG& m : ReadFor(can, 300)) {
            const Bytes d = PayloadOf(m);
            if (IdOf(m) == 0x7E9 && (d.at(0) >> 4) == 3)
                ++s.flow_controls;
            if (IdOf(m) == 0x7E1 && (d.at(0) >> 4) == 2) {
                if (d.at(0) != 0x21)
                    s.gaps_us.push_back(m.Timestamp - last);
                last = m.Timestamp;
            }
        }
        return s;
    };
    EXPECT_EQ(Uds(iso, 0x7E1, 0x7E9, request), unknown_routine);
    Seen s = seen();
    EXPECT_EQ(s.flow_controls, 2u) << "after the first frame and after 8 frames";
    ASSERT_EQ(s.gaps_us.size(), 13u);
    // STmin separates consecutive frames; after a flow control the next one may go at once.
    s.gaps_us.erase(s.gaps_us.begin() + 7);
    for (uint32_t gap : s.gaps_us)
        EXPECT_GE(gap, 1000u) << "the ECU's STmin";

    ASSERT_EQ(SetConfig(iso, STMIN_TX, 5), STATUS_NOERROR);
    EXPECT_EQ(Uds(iso, 0x7E1, 0x7E9, request), unknown_routine);
    s = seen();
    ASSERT_EQ(s.gaps_us.size(), 13u);
    s.gaps_us.erase(s.gaps_us.begin() + 7);
    for (uint32_t gap : s.gaps_us)
        EXPECT_GE(gap, 5000u) << "STMIN_TX instead";

    // Blocks of 4: the VCI waits after 4 frames for a flow control the ECU sends only after
    // 8, gives the message up, and the ECU never answers.
    ASSERT_EQ(SetConfig(iso, STMIN_TX, 0xFFFF), STATUS_NOERROR);
    ASSERT_EQ(SetConfig(iso, BS_TX, 4), STATUS_NOERROR);
    EXPECT_TRUE(Uds(iso, 0x7E1, 0x7E9, request, 0, 1500).empty());
    s = seen();
    EXPECT_EQ(s.gaps_us.size(), 3u) << "four consecutive frames, then nothing";
}

TEST_F(VehicleTest, TheBodyEcuIsReachedOn29BitIdentifiers) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const J2534_U32 iso = Connect(ISO15765, CAN_29BIT_ID);
    ASSERT_NO_FATAL_FAILURE(FlowControl(iso, 0x18DAF110, 0x18DA10F1, CAN_29BIT_ID));
    const Bytes part = {'T', 'A', 'V', '-', 'B', 'C', 'M', '-', '3', '0', '0', '0', '1'};
    Bytes expected = {0x62, 0xF1, 0x87};
    expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(Uds(iso, 0x18DA10F1, 0x18DAF110, {0x22, 0xF1, 0x87}, CAN_29BIT_ID), expected);
    // A raw channel of 11-bit identifiers sees none of its frames; one of 29-bit ones does.
    const J2534_U32 narrow = Connect(CAN);
    ASSERT_NO_FATAL_FAILURE(PassAll(narrow));
    EXPECT_EQ(Uds(iso, 0x18DA10F1, 0x18DAF110, {0x3E, 0x00}, CAN_29BIT_ID), (Bytes{0x7E, 0x00}));
    EXPECT_TRUE(ReadFor(narrow, 200).empty());
    const J2534_U32 wide = Connect(CAN, CAN_29BIT_ID);
    ASSERT_NO_FATAL_FAILURE(PassAll(wide));
    EXPECT_EQ(Uds(iso, 0x18DA10F1, 0x18DAF110, {0x3E, 0x00}, CAN_29BIT_ID), (Bytes{0x7E, 0x00}));
    const std::vector<PASSTHRU_MSG> seen = ReadFor(wide, 200);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(IdOf(seen[0]), 0x18DA10F1u);
    EXPECT_EQ(seen[0].RxStatus & CAN_29BIT_ID, static_cast<J2534_U32>(CAN_29BIT_ID));
    EXPECT_EQ(IdOf(seen[1]), 0x18DAF110u);
}

} // namespace
} // namespace apitest
