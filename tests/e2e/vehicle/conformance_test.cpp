// The simulated VCI as a J2534 device through the library: single frames without a
// flow-control filter, writes that return once their frames are on the bus, TxDone and the
// loopback copy in their places, ExtraDataIndex, and the ISO 15765-2 receive timeout.
#include "os/thread.h"
#include "tests/e2e/vehicle/vehicle_fixture.h"

namespace apitest {
namespace {

constexpr J2534_U32 kTxDone = TX_MSG_TYPE | TX_INDICATION;

// ExtraDataIndex of a received message is its DataSize, of an indication 0.
void ExpectExtraDataIndex(const PASSTHRU_MSG& m) {
    const bool indication = (m.RxStatus & (START_OF_MESSAGE | TX_INDICATION)) != 0;
    EXPECT_EQ(m.ExtraDataIndex, indication ? 0u : m.DataSize) << "RxStatus " << m.RxStatus;
}

class Conformance : public VehicleTest {
protected:
    // Everything read is checked for its ExtraDataIndex on the way.
    std::vector<PASSTHRU_MSG> Read(J2534_U32 channel, uint32_t ms) {
        std::vector<PASSTHRU_MSG> got = ReadFor(channel, ms);
        for (const PASSTHRU_MSG& m : got)
            ExpectExtraDataIndex(m);
        return got;
    }
    J2534_STATUS Write(J2534_U32 channel, const PASSTHRU_MSG& msg, J2534_U32 timeout = 1000) {
        PASSTHRU_MSG m = msg;
        J2534_U32 one = 1;
        return api_.WriteMsgs(channel, &m, &one, timeout);
    }
    // The one message waiting now (Timeout 0), or one with DataSize 0.
    PASSTHRU_MSG ReadNow(J2534_U32 channel) {
        PASSTHRU_MSG m{};
        J2534_U32 one = 1;
        if (api_.ReadMsgs(channel, &m, &one, 0) != STATUS_NOERROR || one != 1)
            return PASSTHRU_MSG{};
        ExpectExtraDataIndex(m);
        return m;
    }
    void Periodic(J2534_U32 channel, const PASSTHRU_MSG& msg, J2534_U32 interval_ms) {
        PASSTHRU_MSG m = msg;
        J2534_U32 id = 0;
        ASSERT_EQ(api_.StartPeriodicMsg(channel, &m, &id, interval_ms), STATUS_NOERROR);
    }
};

// As the OBD readers do: flow-control filters for the two ECUs only, then the functional
// request; single frames to an identifier without a filter go out, segmented ones do not.
TEST_F(Conformance, SingleFramesNeedNoFlowControlFilter) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const J2534_U32 iso = Connect(ISO15765);
    ASSERT_NO_FATAL_FAILURE(FlowControl(iso, 0x7E8, 0x7E0));
    ASSERT_NO_FATAL_FAILURE(FlowControl(iso, 0x7E9, 0x7E1));
    ASSERT_EQ(Send(iso, ISO15765, 0x7DF, {0x01, 0x00}), STATUS_NOERROR);
    std::vector<std::pair<uint32_t, Bytes>> answers;
    for (const PASSTHRU_MSG& m : Read(iso, 300)) {
        if ((m.RxStatus & TX_MSG_TYPE) == 0)
            answers.push_back({IdOf(m), PayloadOf(m)});
    }
    EXPECT_EQ(answers, (std::vector<std::pair<uint32_t, Bytes>>{
                           {0x7E8, {0x41, 0x00, 0x98, 0x1A, 0x80, 0x13}},
                           {0x7E9, {0x41, 0x00, 0x80, 0x08, 0x00, 0x00}}}));

    struct Row {
        const char* what;
        size_t payload;
        J2534_U32 tx_flags;
        J2534_STATUS status;
    };
    const Row rows[] = {
        {"7 bytes: a single frame", 7, 0, STATUS_NOERROR},
        {"8 bytes: a first frame", 8, 0, ERR_NO_FLOW_CONTROL},
        {"6 bytes after an address byte", 7, ISO15765_ADDR_TYPE, STATUS_NOERROR},
        {"7 bytes after an address byte", 8, ISO15765_ADDR_TYPE, ERR_NO_FLOW_CONTROL},
        {"padded single frame", 7, ISO15765_FRAME_PAD, STATUS_NOERROR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Send(iso, ISO15765, 0x7E5, Bytes(row.payload, 0x3E), row.tx_flags), row.status);
    }
}

// A segmented write waits for the receiver's flow control: none within N_Bs (1 s) is
// ERR_TIMEOUT, an overflow or endless waits ERR_FAILED. A raw channel's periodic message plays
// the receiver on 0x124.
TEST_F(Conformance, ASegmentedWriteEndsWithWhatItsFlowControlSaid) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const J2534_U32 iso = Connect(ISO15765);
    ASSERT_NO_FATAL_FAILURE(FlowControl(iso, 0x124, 0x123));
    const J2534_U32 can = Connect(CAN);
    struct Row {
        const char* what;
        Bytes flow_control; // sent every 5 ms; empty: none
        J2534_STATUS status;
    };
    const Row rows[] = {
        {"no flow control", {}, ERR_TIMEOUT},
        {"overflow", {0x32, 0x00, 0x00}, ERR_FAILED},
        {"wait, again and again", {0x31, 0x00, 0x00}, ERR_FAILED},
        {"clear to send", {0x30, 0x00, 0x00}, STATUS_NOERROR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.flow_control.empty()) {
            ASSERT_NO_FATAL_FAILURE(Periodic(can, Message(CAN, 0x124, row.flow_control), 5));
        }
        const uint32_t start = os::tick_ms();
        EXPECT_EQ(Send(iso, ISO15765, 0x123, Bytes(20, 0x11)), row.status);
        if (row.status == ERR_TIMEOUT) {
            EXPECT_GE(os::tick_ms() - start, 900u) << "N_Bs is a second";
        }
        ASSERT_EQ(api_.Ioctl(can, CLEAR_PERIODIC_MSGS, nullptr, nullptr), STATUS_NOERROR);
    }
}

// After a single-frame write with loopback on the reads give TxDone (the CAN ID, and the
// address byte with extended addressing), the loopback copy, then the ECU's answer.
TEST_F(Conformance, TxDoneThenTheLoopbackCopyThenTheAnswer) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const J2534_U32 iso = Connect(ISO15765);
    ASSERT_NO_FATAL_FAILURE(FlowControl(iso, 0x7E8, 0x7E0));
    ASSERT_EQ(SetConfig(iso, LOOPBACK, 1), STATUS_NOERROR);
    struct Row {
        const char* what;
        PASSTHRU_MSG msg;
        size_t done_size;
        bool answered;
    };
    const Row rows[] = {
        {"TesterPresent", Message(ISO15765, 0x7E0, {0x3E, 0x00}), 4, true},
        {"extended addressing, nobody there",
         Message(ISO15765, 0x7E5, {0xAB, 0x3E, 0x00}, ISO15765_ADDR_TYPE), 5, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(Write(iso, row.msg), STATUS_NOERROR);
        // The TxDone came before the write's answer: it is there when the write returns.
        const PASSTHRU_MSG done = ReadNow(iso);
        EXPECT_EQ(done.RxStatus & ~ISO15765_ADDR_TYPE, kTxDone);
        EXPECT_EQ(done.RxStatus & ISO15765_ADDR_TYPE, row.msg.TxFlags & ISO15765_ADDR_TYPE);
        ASSERT_EQ(done.DataSize, row.done_size);
        EXPECT_EQ(Bytes(done.Data, done.Data + done.DataSize),
                  Bytes(row.msg.Data, row.msg.Data + row.done_size));
        const std::vector<PASSTHRU_MSG> rest = Read(iso, 200);
        ASSERT_EQ(rest.size(), row.answered ? 2u : 1u);
        EXPECT_EQ(rest[0].RxStatus & ~ISO15765_ADDR_TYPE, static_cast<J2534_U32>(TX_MSG_TYPE));
        EXPECT_EQ(Bytes(rest[0].Data, rest[0].Data + rest[0].DataSize),
                  Bytes(row.msg.Data, row.msg.Data + row.msg.DataSize));
        EXPECT_EQ(rest[0].Timestamp, done.Timestamp) << "both when the frame ended";
        if (row.answered) {
            EXPECT_EQ(rest[1].RxStatus, 0u);
            EXPECT_EQ(PayloadOf(rest[1]), (Bytes{0x7E, 0x00}));
        }
    }
    // A periodic message brings its TxDone and loopback copy each time it goes out.
    ASSERT_NO_FATAL_FAILURE(Periodic(iso, Message(ISO15765, 0x7E0, {0x3E, 0x80}), 50));
    const std::vector<PASSTHRU_MSG> periodic = Read(iso, 180);
    ASSERT_GE(periodic.size(), 4u);
    for (size_t i = 0; i + 1 < periodic.size(); i += 2) {
        EXPECT_EQ(periodic[i].RxStatus, kTxDone);
        EXPECT_EQ(periodic[i + 1].RxStatus, static_cast<J2534_U32>(TX_MSG_TYPE));
        EXPECT_EQ(PayloadOf(periodic[i + 1]), (Bytes{0x3E, 0x80}));
    }
}

// With bus timing a 4,095-byte write returns only after its last frame: its TxDone, there
// when the write returns, is stamped at least the frames' bus time after the first frame, and
// not later than what the bus carries next. Timeout 0 waits for the bus as well.
TEST_F(Conformance, ALongWriteReturnsOnlyAfterItsLastFrame) {
    sim::VehicleSettings timed = FastVehicle();
    timed.bus_timing = true;
    ASSERT_NO_FATAL_FAILURE(Start(timed));
    const J2534_U32 iso = Connect(ISO15765);
    ASSERT_NO_FATAL_FAILURE(FlowControl(iso, 0x7E8, 0x7E0));
    // A raw channel sees the write's first frame (and the copy of its own message).
    const J2534_U32 can = Connect(CAN);
    PASSTHRU_MSG mask = Message(CAN, 0xFFFFFFFF, {0xF0});
    PASSTHRU_MSG pattern = Message(CAN, 0x7E0, {0x10});
    J2534_U32 filter = 0;
    ASSERT_EQ(api_.StartMsgFilter(can, PASS_FILTER, &mask, &pattern, nullptr, &filter),
              STATUS_NOERROR);
    ASSERT_EQ(SetConfig(can, LOOPBACK, 1), STATUS_NOERROR);
    Bytes request = {0x2E, 0x01, 0x00};
    request.resize(4095, 0x55);
    for (const J2534_U32 timeout : {1000u, 0u}) {
        SCOPED_TRACE(timeout);
        ASSERT_EQ(Write(iso, Message(ISO15765, 0x7E0, request), timeout), STATUS_NOERROR);
        const PASSTHRU_MSG done = ReadNow(iso);
        ASSERT_EQ(done.RxStatus, kTxDone) << "the TxDone is queued before the write returns";
        ASSERT_EQ(Send(can, CAN, 0x555, {0x01}), STATUS_NOERROR);
        uint32_t first_frame = 0, next = 0;
        for (const PASSTHRU_MSG& m : Read(can, 300)) {
            if (IdOf(m) == 0x7E0 && PayloadOf(m).at(0) == 0x1F)
                first_frame = m.Timestamp;
            if (IdOf(m) == 0x555 && (m.RxStatus & TX_MSG_TYPE) != 0)
                next = m.Timestamp;
        }
        ASSERT_NE(first_frame, 0u);
        // 585 consecutive frames of at least 111 bits at 500 kbit/s.
        EXPECT_GE(done.Timestamp - first_frame, 585u * 222u);
        EXPECT_LE(done.Timestamp, next);
        Read(iso, 200); // the ECU's refusal
    }
}

// An ECU drops a reception whose next consecutive frame comes later than N_Cr (1 s).
TEST_F(Conformance, ALateConsecutiveFrameAbortsTheReception) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const J2534_U32 can = Connect(CAN);
    ASSERT_NO_FATAL_FAILURE(PassAll(can));
    struct Row {
        uint32_t delay_ms;
        bool answered;
    };
    for (const Row& row : {Row{0, true}, Row{1100, false}}) {
        SCOPED_TRACE(row.delay_ms);
        // 22 F1 90 F1 87 F1 8C F1 95 as a first and a consecutive frame.
        ASSERT_EQ(Send(can, CAN, 0x7E0, {0x10, 0x09, 0x22, 0xF1, 0x90, 0xF1, 0x87, 0xF1}),
                  STATUS_NOERROR);
        const std::vector<PASSTHRU_MSG> fc = Read(can, 100);
        ASSERT_EQ(fc.size(), 1u);
        ASSERT_EQ(PayloadOf(fc[0]).at(0), 0x30);
        os::sleep_ms(row.delay_ms);
        ASSERT_EQ(Send(can, CAN, 0x7E0, {0x21, 0x8C, 0xF1, 0x95}), STATUS_NOERROR);
        const std::vector<PASSTHRU_MSG> answer = Read(can, 300);
        EXPECT_EQ(answer.size(), row.answered ? 1u : 0u) << "the answer's first frame";
    }
}

} // namespace
} // namespace apitest
