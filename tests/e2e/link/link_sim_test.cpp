// The link object against a real simulator over the real transport (Unix socket on Linux,
// named pipes on Windows).
#include "link/frame_codec.h"
#include "link/uart_comm_tav.h"
#include "sim/simulator.h"
#include "test_place.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using sim::Bytes;

int64_t MsSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

template <typename Pred> bool WaitFor(Pred pred, int timeout_ms) {
    const auto t0 = Clock::now();
    while (!pred()) {
        if (MsSince(t0) > timeout_ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

Bytes Command(uint16_t code, const Bytes& payload = {}, uint16_t remaining = 0) {
    Bytes cmd = sim::begin_message(code);
    cmd[4] = static_cast<uint8_t>(remaining);
    cmd[5] = static_cast<uint8_t>(remaining >> 8);
    cmd.insert(cmd.end(), payload.begin(), payload.end());
    return sim::finish_message(cmd);
}

Bytes U32s(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values)
        sim::append_u32(out, v);
    return out;
}

// The 0x1005 command for one message on a channel.
Bytes WriteCommand(uint32_t channel_key, const Bytes& data, uint16_t remaining) {
    sim::VehicleMsg m;
    m.protocol = channel_key;
    m.data = data;
    Bytes payload;
    sim::append_vehicle_msg(payload, m);
    return Command(sim::kFnWrite, payload, remaining);
}

constexpr uint32_t kIso15765Key = 0x01000006;

class LinkSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        place_ = MakeTestPlace();
        options_.name = place_.name;
        options_.root = place_.root;
    }
    void TearDown() override {
        if (link_) {
            link_->StopComm();
            link_->OnDestroy();
            link_.reset();
        }
        sim_.reset();
        RemoveTestPlace(place_);
    }

    void StartSim() {
        sim_ = std::make_unique<sim::Simulator>(options_);
        std::string error;
        ASSERT_TRUE(sim_->start(&error)) << error;
    }
    void MakeLink() {
        link_ = std::make_unique<CUartCommTav>();
        link_->SelectUsbTransport();
    }
    // Starts the link and waits until the connect thread opened the VCI.
    void Connect() {
        if (!link_)
            MakeLink();
        ASSERT_EQ(1, link_->StartComm());
        ASSERT_TRUE(WaitFor([&] { return link_->UsbReady(); }, 5000));
        ASSERT_EQ(1u, link_->isconnect.load());
    }
    // Records of a channel key are kept only while its slot is reserved with that key.
    void OpenKey(uint32_t key) {
        if (!link_)
            MakeLink();
        while (!link_->m_Channels.IsKeyOpen(key) &&
               link_->m_Channels.GetNewChannelID(key & 0xFFFFFFu) != 0) {
        }
        ASSERT_TRUE(link_->m_Channels.IsKeyOpen(key));
    }
    // Sends a command and takes its answer (code from the command) from the answer queue.
    bool Exchange(const Bytes& cmd, Bytes* answer, int wait_ms = 1000) {
        const int option = sim::read_u16(cmd.data() + 2) == sim::kFnFirmware ? 0 : 1;
        if (link_->SendFrame(cmd.data(), option) != 1)
            return false;
        return TakeAnswer(sim::read_u16(cmd.data() + 2), answer, wait_ms);
    }
    bool TakeAnswer(uint16_t code, Bytes* answer, int wait_ms) {
        if (link_->ReadFrame2534(wait_ms, kAnyKey, code, 0, nullptr) != 1)
            return false;
        QueuedMessage m;
        if (link_->AnswerQueue()->Get(&m, kAnyKey, code) != 1)
            return false;
        const uint16_t len = sim::read_u16(m.data());
        answer->assign(m.data(), m.data() + len);
        return true;
    }

    TestPlace place_;
    sim::Options options_;
    std::unique_ptr<sim::Simulator> sim_;
    std::unique_ptr<CUartCommTav> link_;
};

TEST_F(LinkSimTest, FirmwareQueryGoesOutAndComesBackByteForByte) {
    options_.device.firmware_version = 1;
    StartSim();
    Connect();
    const Bytes query = {0x08, 0x00, 0x45, 0x03, 0x00, 0x00, 0x50, 0x00};
    Bytes answer;
    ASSERT_TRUE(Exchange(query, &answer));
    EXPECT_EQ((Bytes{0x0C, 0x00, 0x45, 0x03, 0x00, 0x00, 0x55, 0x00, 0x01, 0x00, 0x00, 0x00}),
              answer);
    ASSERT_TRUE(sim_->wait_for_commands(1, 1000));
    EXPECT_EQ(query, sim_->commands().at(0));
}

// Each command gets one answer with its own function code and the status at offset 8.
TEST_F(LinkSimTest, EveryFunctionCodeIsAnsweredOnceWithItsCode) {
    StartSim();
    Connect();
    const Bytes open = {0x14, 0x00, 0x00, 0x10, 0x00, 0x00, 0x8A, 0x02, 0x32, 0x36,
                        0x31, 0x32, 0x31, 0x37, 0x31, 0x34, 0x30, 0x35, 0x30, 0x39};
    const Bytes connect = {0x14, 0x00, 0x02, 0x10, 0x00, 0x00, 0xF5, 0x00, 0x06, 0x00,
                           0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x20, 0xA1, 0x07, 0x00};
    const Bytes read_vbatt = {0x0C, 0x00, 0x0D, 0x10, 0x00, 0x00,
                              0x2C, 0x00, 0x03, 0x00, 0x00, 0x00};
    const Bytes close = {0x08, 0x00, 0x01, 0x10, 0x00, 0x00, 0x19, 0x00};
    sim::VehicleMsg periodic;
    periodic.protocol = kIso15765Key;
    periodic.data = {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x80};
    Bytes periodic_payload = U32s({1, 0, 100});
    sim::append_vehicle_msg(periodic_payload, periodic);
    Bytes filter_payload = U32s({1, 3, 0}); // channel 1, FLOW_CONTROL_FILTER, filter ID 0
    sim::VehicleMsg mask, pattern, flow;
    mask.protocol = pattern.protocol = flow.protocol = kIso15765Key;
    mask.data = {0xFF, 0xFF, 0xFF, 0xFF};
    pattern.data = {0x00, 0x00, 0x07, 0xE8};
    flow.data = {0x00, 0x00, 0x07, 0xE0};
    sim::append_vehicle_msg(filter_payload, mask);
    sim::append_vehicle_msg(filter_payload, pattern);
    sim::append_vehicle_msg(filter_payload, flow);
    struct Case {
        const char* what;
        Bytes command;
        uint32_t status;
    };
    const Case cases[] = {
        {"open", open, 0},
        {"connect ISO15765 on slot 1", connect, 0},
        {"segmented write with no flow-control filter for 0x7E0",
         WriteCommand(kIso15765Key,
                      {0x00, 0x00, 0x07, 0xE0, 0x22, 0xF1, 0x90, 0xF1, 0x87, 0xF1, 0x8C, 0xF1}, 0),
         0x17},
        {"start periodic", Command(sim::kFnStartPeriodic, periodic_payload), 0},
        {"stop periodic", Command(sim::kFnStopPeriodic, U32s({1, 0})), 0},
        {"stop periodic never started", Command(sim::kFnStopPeriodic, U32s({1, 7})), 0x0D},
        {"start filter", Command(sim::kFnStartFilter, filter_payload), 0},
        {"stop filter", Command(sim::kFnStopFilter, U32s({1, 0})), 0},
        {"programming voltage off", Command(sim::kFnProgVoltage, U32s({15, 0xFFFFFFFF})), 0},
        {"ioctl READ_VBATT", read_vbatt, 0},
        {"ioctl unknown", Command(sim::kFnIoctl, U32s({0x06})), 0x0F},
        {"disconnect with channel field 0", Command(sim::kFnDisconnect, U32s({0})), 0},
        {"close", close, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes answer;
        ASSERT_TRUE(Exchange(c.command, &answer));
        ASSERT_GE(answer.size(), 12u);
        EXPECT_EQ(c.status, sim::read_u32(answer.data() + 8));
        if (sim::read_u16(c.command.data() + 2) == sim::kFnIoctl) {
            EXPECT_EQ(sim::read_u32(c.command.data() + 8), sim::read_u32(answer.data() + 12));
        }
    }
    // One answer each: nothing is left over.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(0u, link_->RcvAllMsgQueue()->Count());
    EXPECT_EQ(std::size(cases), sim_->commands().size());
    // The answer of a code the library never reads is dropped on arrival.
    Bytes answer;
    EXPECT_FALSE(Exchange(Command(0x100B), &answer, 300));
    EXPECT_TRUE(WaitFor([&] { return link_->ArrivalDrops(RecvDrop::UnknownCode) == 1; }, 2000));
    EXPECT_EQ(0u, link_->RcvAllMsgQueue()->Count());
}

TEST_F(LinkSimTest, WriteBatchGetsOneAnswerAfterTheLastCommand) {
    StartSim();
    Connect();
    Bytes ignored;
    const Bytes connect = {0x14, 0x00, 0x02, 0x10, 0x00, 0x00, 0xF5, 0x00, 0x06, 0x00,
                           0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x20, 0xA1, 0x07, 0x00};
    ASSERT_TRUE(Exchange(connect, &ignored));
    // Eight bytes after the identifier: more than a single frame.
    const Bytes segmented = {0x00, 0x00, 0x07, 0xE0, 0x22, 0xF1,
                             0x90, 0xF1, 0x87, 0xF1, 0x8C, 0xF1};
    for (uint16_t remaining : {uint16_t{2}, uint16_t{1}}) {
        const Bytes w = WriteCommand(kIso15765Key, segmented, remaining);
        ASSERT_EQ(1, link_->SendFrame(w.data(), 1));
    }
    EXPECT_EQ(0, link_->ReadFrame2534(300, kAnyKey, sim::kFnWrite, 0, nullptr))
        << "a write that is not the last of its batch was answered";
    Bytes answer;
    ASSERT_TRUE(Exchange(WriteCommand(kIso15765Key, segmented, 0), &answer));
    // No flow-control filter covers 0x7E0: the batch answers with that refusal.
    EXPECT_EQ(0x17u, sim::read_u32(answer.data() + 8));
    EXPECT_EQ(0, link_->ReadFrame2534(200, kAnyKey, sim::kFnWrite, 0, nullptr));
}

TEST_F(LinkSimTest, LateAnswersGoBeforeTheFirstCommandOfTheirCodeNotWithinABatch) {
    StartSim();
    Connect();
    // Answers nobody waits for: a write's refusal, twice, queued before a write batch.
    const auto late = [&] {
        ASSERT_TRUE(sim_->send_raw_message(sim::make_answer(sim::kFnWrite, 0x99)));
    };
    const auto queued = [&](size_t n) {
        return WaitFor(
            [&] { return link_->RcvAllMsgQueue()->CountMatching(kAnyKey, sim::kFnWrite) == n; },
            2000);
    };
    late();
    late();
    ASSERT_TRUE(queued(2));
    const Bytes first = WriteCommand(kIso15765Key, {0x00, 0x00, 0x07, 0xE0, 0x01, 0x00}, 1);
    ASSERT_EQ(1, link_->SendFrame(first.data(), 1));
    EXPECT_EQ(2u, link_->LateAnswersDropped());
    // One that comes within the batch is kept: the batch's second command is no new start,
    // and the oldest answer is taken, as before.
    late();
    ASSERT_TRUE(queued(1));
    Bytes answer;
    ASSERT_TRUE(
        Exchange(WriteCommand(kIso15765Key, {0x00, 0x00, 0x07, 0xE0, 0x01, 0x00}, 0), &answer));
    EXPECT_EQ(0x99u, sim::read_u32(answer.data() + 8));
    EXPECT_EQ(2u, link_->LateAnswersDropped());
}

TEST_F(LinkSimTest, VciAppearingDuringTheSearchIsFoundWithinAboutOneSecond) {
    options_.appear_after_ms = 1200;
    StartSim();
    MakeLink();
    const auto t0 = Clock::now();
    ASSERT_EQ(1, link_->StartComm());
    EXPECT_FALSE(link_->UsbReady());
    ASSERT_TRUE(WaitFor([&] { return link_->UsbReady(); }, 6000));
    const int64_t elapsed = MsSince(t0);
    EXPECT_GE(elapsed, 1200);
    // Up to 500 ms until the next search, then the 500 ms pause before the link is ready.
    EXPECT_LT(elapsed - 1200, 1500);
    Bytes answer;
    EXPECT_TRUE(Exchange(Command(sim::kFnFirmware), &answer));
}

TEST_F(LinkSimTest, KillingTheSimulatorEndsTheReaderAndTheNextSendStopsTheLink) {
    StartSim();
    Connect();
    ASSERT_TRUE(link_->BulkInThreadRunning());
    sim_->stop();
    EXPECT_TRUE(WaitFor([&] { return !link_->BulkInThreadRunning(); }, 2000));
    const Bytes query = Command(sim::kFnFirmware);
    EXPECT_EQ(0, link_->SendFrame(query.data(), 0));
    EXPECT_EQ(0u, link_->isconnect.load());
    EXPECT_FALSE(link_->UsbReady());
}

TEST_F(LinkSimTest, DropAfterCommandsUnplugsAndTheNextConnectionIsServed) {
    StartSim();
    sim_->script().drop_after_commands(2);
    Connect();
    Bytes answer;
    ASSERT_TRUE(Exchange(Command(sim::kFnFirmware), &answer));
    ASSERT_TRUE(Exchange(Command(sim::kFnFirmware), &answer)) << "the n-th command is answered";
    EXPECT_TRUE(WaitFor([&] { return !link_->BulkInThreadRunning(); }, 2000));
    const Bytes query = Command(sim::kFnFirmware);
    EXPECT_EQ(0, link_->SendFrame(query.data(), 0));
    EXPECT_EQ(0u, link_->isconnect.load());
    // Plugged in again: the same simulator serves the next connection.
    Connect();
    EXPECT_TRUE(sim_->wait_connected(2000, 2));
    EXPECT_TRUE(Exchange(Command(sim::kFnFirmware), &answer));
}

TEST_F(LinkSimTest, DropOnRequestEndsTheReader) {
    StartSim();
    Connect();
    ASSERT_TRUE(sim_->wait_connected(1000));
    sim_->drop();
    EXPECT_TRUE(WaitFor([&] { return !link_->BulkInThreadRunning(); }, 2000));
    EXPECT_TRUE(sim_->wait_disconnected(2000));
}

TEST_F(LinkSimTest, StopCommNeverStartedTwiceAndAfterUseIsHarmless) {
    MakeLink();
    EXPECT_EQ(1, link_->StopComm()) << "never started";
    EXPECT_EQ(1, link_->StopComm());
    link_->ClosePGM();
    StartSim();
    Connect();
    const auto t0 = Clock::now();
    EXPECT_EQ(1, link_->StopComm());
    // Each of the two threads is waited for at most 1,000 ms.
    EXPECT_LT(MsSince(t0), 2500);
    EXPECT_FALSE(link_->BulkInThreadRunning());
    EXPECT_FALSE(link_->ConnectThreadRunning());
    EXPECT_FALSE(link_->UsbReady());
    EXPECT_EQ(1, link_->StopComm()) << "second DestroyUSB";
    link_->ClosePGM();
    EXPECT_TRUE(sim_->wait_disconnected(2000)) << "the pipes were closed";
}

TEST_F(LinkSimTest, StopCommEndsAConnectThreadThatStillSearches) {
    MakeLink(); // no simulator: the connect thread keeps searching
    ASSERT_EQ(1, link_->StartComm());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(link_->ConnectThreadRunning());
    const auto t0 = Clock::now();
    EXPECT_EQ(1, link_->StopComm());
    EXPECT_LT(MsSince(t0), 1500);
    EXPECT_FALSE(link_->ConnectThreadRunning());
}

TEST_F(LinkSimTest, ScriptedDelayNoAnswerAndStatus) {
    StartSim();
    Connect();
    Bytes answer;
    sim_->script().answer_delay_ms(sim::kFnFirmware, 400);
    const Bytes query = Command(sim::kFnFirmware);
    ASSERT_EQ(1, link_->SendFrame(query.data(), 0));
    EXPECT_EQ(0, link_->ReadFrame2534(150, kAnyKey, sim::kFnFirmware, 0, nullptr)) << "too early";
    EXPECT_TRUE(TakeAnswer(sim::kFnFirmware, &answer, 1000)) << "late answer";

    sim_->script().no_answer(sim::kFnClose);
    const Bytes close = Command(sim::kFnClose);
    ASSERT_EQ(1, link_->SendFrame(close.data(), 1));
    EXPECT_EQ(0, link_->ReadFrame2534(400, kAnyKey, sim::kFnClose, 0, nullptr));

    sim_->script().status(sim::kFnOpen, 5);
    ASSERT_TRUE(Exchange(Command(sim::kFnOpen, Bytes(12, '0')), &answer));
    EXPECT_EQ(5u, sim::read_u32(answer.data() + 8));
    // The checksum still fits the changed answer.
    EXPECT_EQ(sim::read_u16(answer.data() + 6),
              tavlink::CommandChecksum(answer.data(), answer.size()));
}

// A long answer written in odd pieces with garbage between its frames still arrives whole.
TEST_F(LinkSimTest, SplitChunksAndGarbageBetweenFramesKeepAnswersIntact) {
    StartSim();
    Connect();
    sim_->script()
        .split_chunks({1, 3, 7, 1024, 2, 999}, 1)
        .garbage_between_frames({0xFF, 0x00, 0xAA, 0x03, 0x55});
    Bytes block(3000);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 7 + 1);
    Bytes payload = U32s({0x11005, static_cast<uint32_t>(block.size())});
    payload.insert(payload.end(), block.begin(), block.end());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Bytes answer;
        ASSERT_TRUE(Exchange(Command(sim::kFnIoctl, payload), &answer, 3000));
        ASSERT_EQ(20 + block.size(), answer.size());
        EXPECT_EQ(0x11005u, sim::read_u32(answer.data() + 12));
        EXPECT_TRUE(std::equal(block.begin(), block.end(), answer.begin() + 20));
    }
}

// A caller waiting for an answer reads the pipe itself while the reader reads it too: with
// the stream cut into small writes and records coming on their own, every answer and every
// record must still come out whole and in the order sent.
TEST_F(LinkSimTest, WaitingCallerAndReaderTakingTurnsKeepTheStreamInOrder) {
    StartSim();
    sim::VehicleMsg msg;
    msg.data = {0x00, 0x00, 0x07, 0xE8, 0x41, 0x0D, 0x00};
    sim_->script().split_chunks({1, 3, 7, 2, 64, 5}, 0).unsolicited_every(kIso15765Key, 2, msg);
    OpenKey(kIso15765Key);
    Connect();
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        Bytes block(200 + 37 * static_cast<size_t>(round));
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<uint8_t>(i * 13 + static_cast<size_t>(round));
        Bytes payload = U32s({0x11005, static_cast<uint32_t>(block.size())});
        payload.insert(payload.end(), block.begin(), block.end());
        Bytes answer;
        ASSERT_TRUE(Exchange(Command(sim::kFnIoctl, payload), &answer, 3000));
        ASSERT_EQ(20 + block.size(), answer.size());
        EXPECT_TRUE(std::equal(block.begin(), block.end(), answer.begin() + 20));
    }
    sim_->script().reset();
    link_->ReadFrame2534(1, kIso15765Key, sim::kFnRxMessage, 0, nullptr);
    size_t records = 0;
    uint32_t last = 0;
    QueuedMessage m;
    while (link_->AnswerQueue()->Get(&m, kIso15765Key, sim::kFnRxMessage) == 1) {
        ++records;
        const uint32_t stamp = sim::read_u32(m.data() + 24);
        EXPECT_GE(stamp, last) << "records out of order";
        last = stamp;
        EXPECT_EQ(36u + msg.data.size(), sim::read_u16(m.data()));
        EXPECT_TRUE(std::equal(msg.data.begin(), msg.data.end(), m.data() + 36));
    }
    EXPECT_GT(records, 0u);
}

TEST_F(LinkSimTest, MarkersAndUnsolicitedRecordsArriveForTheirChannelKey) {
    StartSim();
    Connect();
    constexpr uint32_t kKey = 0x02000005;
    OpenKey(kKey);
    sim_->script().markers_before_answers(2, kKey);
    Bytes answer;
    ASSERT_TRUE(Exchange(Command(sim::kFnFirmware), &answer));
    sim_->script().markers_before_answers(0);
    sim::VehicleMsg msg;
    msg.rx_status = 0;
    msg.timestamp = 1234;
    msg.data = {0x00, 0x00, 0x07, 0xE8, 0x41, 0x0C};
    ASSERT_TRUE(sim_->send_rx(kKey, msg));
    int moved = 0;
    ASSERT_EQ(1, link_->ReadFrame2534(1000, kKey, sim::kFnRxMessage, 3, &moved));
    ASSERT_EQ(3, moved);
    std::vector<uint32_t> timestamps;
    QueuedMessage m;
    while (link_->AnswerQueue()->Get(&m, kKey, sim::kFnRxMessage) == 1) {
        EXPECT_EQ(kKey, m.key());
        EXPECT_EQ(kKey, sim::read_u32(m.data() + 12));
        timestamps.push_back(sim::read_u32(m.data() + 24));
        if (timestamps.size() == 3) {
            EXPECT_EQ(36u + msg.data.size(), sim::read_u16(m.data()));
            EXPECT_TRUE(std::equal(msg.data.begin(), msg.data.end(), m.data() + 36));
        }
    }
    EXPECT_EQ((std::vector<uint32_t>{255, 255, 1234}), timestamps);
}

TEST_F(LinkSimTest, ScriptedUnsolicitedRecordsKeepComingWhileConnected) {
    StartSim();
    constexpr uint32_t kKey = 0x01000006;
    sim::VehicleMsg msg;
    msg.data = {0x00, 0x00, 0x07, 0xE8, 0x41, 0x0D, 0x00};
    sim_->script().unsolicited_every(kKey, 40, msg);
    OpenKey(kKey);
    Connect();
    int moved = 0;
    ASSERT_EQ(1, link_->ReadFrame2534(2000, kKey, sim::kFnRxMessage, 3, &moved));
    ASSERT_GE(moved, 3);
    QueuedMessage m;
    while (link_->AnswerQueue()->Get(&m, kKey, sim::kFnRxMessage) == 1) {
        EXPECT_EQ(kKey, m.key());
        EXPECT_NE(255u, sim::read_u32(m.data() + 24)) << "a message, not a marker";
        EXPECT_TRUE(std::equal(msg.data.begin(), msg.data.end(), m.data() + 36));
    }
}

} // namespace

namespace {

TEST(SimPublish, SecondSimulatorOfTheSameNameIsRefusedAndAStoppedOneCanRestart) {
    const TestPlace place = MakeTestPlace();
    sim::Options o;
    o.name = place.name;
    o.root = place.root;
    {
        sim::Simulator first(o);
        std::string error;
        ASSERT_TRUE(first.start(&error)) << error;
        sim::Simulator second(o);
        EXPECT_FALSE(second.start(&error));
        EXPECT_FALSE(error.empty());
        first.stop();
        EXPECT_TRUE(second.start(&error)) << "the name is free again: " << error;
        second.stop();
        EXPECT_TRUE(first.start(&error)) << error;
    }
    RemoveTestPlace(place);
}

} // namespace
