// Scripted faults of the vehicle file, each as an application sees it through the library.
#include "os/thread.h"
#include "sim/vehicle/vehicle_file.h"
#include "tests/e2e/api/captured_output.h"
#include "tests/e2e/vehicle/vehicle_fixture.h"
#include "tools/j2534_client/diag_commands.h"

#include <fstream>
#include <random>

namespace apitest {
namespace {

// The engine ECU's faults (P2* is 100 ms in the fast vehicle: a pending answer every 50 ms);
// the transmission takes 250 ms to boot after a reset.
const char kFaults[] = R"({"ecus": [{"name": "e", "request_id": 1, "response_id": 2,
    "security_constant": 3, "faults": [
      {"service": "0x22", "did": "0xF190", "nrc": "0x31"},
      {"service": "0x3E", "nrc": "0x22", "count": 2},
      {"service": "0x10", "sub_function": 3, "pending": 3},
      {"service": "0x10", "sub_function": 2, "nrc": "0x22"},
      {"service": "0x22", "did": "0xF187", "delay_ms": 300},
      {"service": "0x11", "no_answer": true},
      {"service": "0x19", "pending": 2, "nrc": "0x10", "count": 1}]}]})";

class FaultTest : public VehicleTest {
protected:
    // The first ECU of a vehicle file in JSON.
    static sim::EcuConfig FileEcu(const char* text) {
        sim::VehicleConfig file;
        std::string error;
        EXPECT_TRUE(sim::parse_vehicle_json(text, &file, &error)) << error;
        return file.ecus.empty() ? sim::EcuConfig{} : file.ecus[0];
    }
    // Serves v and opens an ISO 15765 channel to the engine ECU.
    void StartWithEngine(const sim::VehicleSettings& v) {
        ASSERT_NO_FATAL_FAILURE(Start(v));
        ch_ = Connect(ISO15765);
        ASSERT_NO_FATAL_FAILURE(FlowControl(ch_, 0x7E8, 0x7E0));
    }
    // The key request that answers this seed answer (67, level, 4 seed bytes).
    static Bytes KeyFor(const Bytes& seed, uint32_t constant) {
        const uint32_t key = sim::security_key(
            static_cast<uint32_t>(seed[2] << 24 | seed[3] << 16 | seed[4] << 8 | seed[5]),
            constant);
        return {0x27,
                static_cast<uint8_t>(seed[1] + 1),
                static_cast<uint8_t>(key >> 24),
                static_cast<uint8_t>(key >> 16),
                static_cast<uint8_t>(key >> 8),
                static_cast<uint8_t>(key)};
    }
    // The engine's answer to request; a seed it answers is then given its key with this
    // constant (unless 0), and the answer is the key's.
    Bytes AskUnlocking(const Bytes& request, uint32_t unlock_with) {
        Bytes got = Uds(ch_, 0x7E0, 0x7E8, request);
        if (unlock_with != 0 && got.size() == 6 && got[0] == 0x67)
            got = Uds(ch_, 0x7E0, 0x7E8, KeyFor(got, unlock_with));
        return got;
    }
    struct Exchange {
        const char* what;
        Bytes request;
        Bytes answer; // its start
    };
    // Each request in turn to the engine, with the start of the answer it gets.
    void ExpectAnswers(std::initializer_list<Exchange> rows) {
        for (const Exchange& row : rows) {
            SCOPED_TRACE(row.what);
            Bytes got = Uds(ch_, 0x7E0, 0x7E8, row.request);
            got.resize(std::min(got.size(), row.answer.size()));
            EXPECT_EQ(got, row.answer);
        }
    }
    J2534_U32 ch_ = 0;
};

TEST_F(FaultTest, EachScriptedFaultIsWhatTheApplicationReads) {
    sim::VehicleConfig faults;
    std::string error;
    ASSERT_TRUE(sim::parse_vehicle_json(kFaults, &faults, &error)) << error;
    sim::VehicleSettings v = FastVehicle();
    v.config.ecus.at(0).faults = faults.ecus.at(0).faults;
    v.config.ecus.at(1).timings.boot_ms = 250;
    ASSERT_NO_FATAL_FAILURE(Start(v));
    const J2534_U32 ch = Connect(ISO15765);
    ASSERT_NO_FATAL_FAILURE(FlowControl(ch, 0x7E8, 0x7E0));
    ASSERT_NO_FATAL_FAILURE(FlowControl(ch, 0x7E9, 0x7E1));
    const struct {
        const char* what;
        uint32_t ecu; // its request identifier; it answers from ecu + 8
        Bytes request;
        Bytes answer; // its start; empty: no answer
        int pending;
        uint32_t at_least_ms; // less a tick of the two clocks
    } rows[] = {
        {"a DID's negative answer", 0x7E0, {0x22, 0xF1, 0x90}, {0x7F, 0x22, 0x31}, 0, 0},
        {"another DID answers", 0x7E0, {0x22, 0xF1, 0x95}, {0x62, 0xF1, 0x95}, 0, 0},
        {"the first of two refusals", 0x7E0, {0x3E, 0x00}, {0x7F, 0x3E, 0x22}, 0, 0},
        {"the second of two refusals", 0x7E0, {0x3E, 0x00}, {0x7F, 0x3E, 0x22}, 0, 0},
        {"after them it answers", 0x7E0, {0x3E, 0x00}, {0x7E, 0x00}, 0, 0},
        {"pending answers first", 0x7E0, {0x10, 0x03}, {0x50, 0x03}, 3, 140},
        {"a sub-function's refusal", 0x7E0, {0x10, 0x02}, {0x7F, 0x10, 0x22}, 0, 0},
        {"a late answer", 0x7E0, {0x22, 0xF1, 0x87}, {0x62, 0xF1, 0x87}, 0, 290},
        {"no answer", 0x7E0, {0x11, 0x01}, {}, 0, 0},
        {"pending, then a refusal, once", 0x7E0, {0x19, 0x01, 0xFF}, {0x7F, 0x19, 0x10}, 2, 90},
        {"then the service itself", 0x7E0, {0x19, 0x01, 0xFF}, {0x59, 0x01}, 0, 0},
        {"a reset's answer", 0x7E1, {0x11, 0x01}, {0x51, 0x01}, 0, 0},
        {"silence while it boots", 0x7E1, {0x3E, 0x00}, {}, 0, 0},
        {"awake after its boot time", 0x7E1, {0x3E, 0x00}, {0x7E, 0x00}, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const uint32_t start = os::tick_ms();
        const Bytes got =
            Uds(ch, row.ecu, row.ecu + 8, row.request, 0, row.answer.empty() ? 300 : 2000);
        const uint32_t took = os::tick_ms() - start;
        ASSERT_GE(got.size(), row.answer.size());
        EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(row.answer.size())),
                  row.answer);
        if (row.answer.empty()) {
            EXPECT_TRUE(got.empty());
        }
        EXPECT_EQ(pending_, row.pending);
        EXPECT_GE(took, row.at_least_ms);
    }
}

// ISO 15765-2 faults: the engine's flow control to the tester's segmented requests, the
// transmission's consecutive frames in its segmented answers; each once, in this order.
const char kIsoTpFaults[] = R"({"ecus": [{"name": "e", "request_id": 1, "response_id": 2,
    "security_constant": 3, "isotp_faults": [
      {"fc_wait": 3, "wait_ms": 200, "count": 1},
      {"fc_overflow": true, "count": 1},
      {"fc_delay_ms": 1500, "count": 1},
      {"fc_wait": 8, "wait_ms": 500, "count": 1}]},
    {"name": "t", "request_id": 3, "response_id": 4, "security_constant": 3, "isotp_faults": [
      {"drop_cf": 1, "count": 1},
      {"wrong_sn_cf": 2, "count": 1}]}]})";

TEST_F(FaultTest, EachIsoTpFaultIsWhatTheApplicationSees) {
    sim::VehicleConfig faults;
    std::string error;
    ASSERT_TRUE(sim::parse_vehicle_json(kIsoTpFaults, &faults, &error)) << error;
    sim::VehicleSettings v = FastVehicle();
    v.config.ecus.at(0).isotp_faults = faults.ecus.at(0).isotp_faults;
    v.config.ecus.at(1).isotp_faults = faults.ecus.at(1).isotp_faults;
    ASSERT_NO_FATAL_FAILURE(Start(v));
    const J2534_U32 ch = Connect(ISO15765);
    ASSERT_NO_FATAL_FAILURE(FlowControl(ch, 0x7E8, 0x7E0));
    ASSERT_NO_FATAL_FAILURE(FlowControl(ch, 0x7E9, 0x7E1));
    // A segmented request (a write the default session refuses) and a segmented answer.
    const Bytes write = {0x2E, 0xF1, 0x90, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    const Bytes read = {0x22, 0xF1, 0x87};
    const struct {
        const char* what;
        uint32_t ecu;
        const Bytes& request;
        J2534_STATUS status;  // of the write
        Bytes answer;         // its start; empty: none
        uint32_t at_least_ms; // the write took
    } rows[] = {
        {"three WAITs, then the request goes", 0x7E0, write, STATUS_NOERROR, {0x7F, 0x2E}, 590},
        {"an overflow refuses the request", 0x7E0, write, ERR_FAILED, {}, 0},
        {"a flow control later than N_Bs", 0x7E0, write, ERR_TIMEOUT, {}, 990},
        {"WAITs beyond the write bound", 0x7E0, write, ERR_TIMEOUT, {}, 2990},
        {"the ECU answers again", 0x7E0, write, STATUS_NOERROR, {0x7F, 0x2E}, 0},
        {"a consecutive frame left out", 0x7E1, read, STATUS_NOERROR, {}, 0},
        {"a wrong sequence number", 0x7E1, read, STATUS_NOERROR, {}, 0},
        {"the answer whole again", 0x7E1, read, STATUS_NOERROR, {0x62, 0xF1, 0x87}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A write given up late leaves its answer behind: each row starts clean.
        os::sleep_ms(600);
        ReadFor(ch, 0);
        const uint32_t start = os::tick_ms();
        EXPECT_EQ(Send(ch, ISO15765, row.ecu, row.request), row.status);
        EXPECT_GE(os::tick_ms() - start, row.at_least_ms);
        Bytes got;
        for (const PASSTHRU_MSG& m : ReadFor(ch, 500)) {
            if ((m.RxStatus & (TX_MSG_TYPE | START_OF_MESSAGE)) == 0 && IdOf(m) == row.ecu + 8) {
                got = PayloadOf(m);
                break;
            }
        }
        ASSERT_GE(got.size(), row.answer.size());
        EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(row.answer.size())),
                  row.answer);
        if (row.answer.empty()) {
            EXPECT_TRUE(got.empty());
        }
    }
}

TEST_F(FaultTest, EachRoutineAnswersWhatTheVehicleFileGives) {
    const sim::EcuConfig file = FileEcu(R"({"ecus": [{"name": "e", "request_id": 1,
        "response_id": 2, "security_constant": 3, "routines": [
          {"id": "0x0203", "start": "00", "stop": "01", "results": "00 2A 10"},
          {"id": "0x0204"}]}]})");
    sim::VehicleSettings v = FastVehicle();
    v.config.ecus.at(0).routines = file.routines;
    ASSERT_NO_FATAL_FAILURE(StartWithEngine(v));
    ExpectAnswers({
        {"results before a start", {0x31, 0x03, 0x02, 0x03}, {0x7F, 0x31, 0x24}},
        {"a stop before a start", {0x31, 0x02, 0x02, 0x03}, {0x7F, 0x31, 0x24}},
        {"a start", {0x31, 0x01, 0x02, 0x03}, {0x71, 0x01, 0x02, 0x03, 0x00}},
        {"its results", {0x31, 0x03, 0x02, 0x03}, {0x71, 0x03, 0x02, 0x03, 0x00, 0x2A, 0x10}},
        {"a stop", {0x31, 0x02, 0x02, 0x03}, {0x71, 0x02, 0x02, 0x03, 0x01}},
        {"results after the stop",
         {0x31, 0x03, 0x02, 0x03},
         {0x71, 0x03, 0x02, 0x03, 0x00, 0x2A, 0x10}},
        {"a routine that only starts", {0x31, 0x01, 0x02, 0x04}, {0x71, 0x01, 0x02, 0x04}},
        {"and has no results", {0x31, 0x03, 0x02, 0x04}, {0x7F, 0x31, 0x12}},
        {"an unknown routine", {0x31, 0x01, 0x02, 0x05}, {0x7F, 0x31, 0x31}},
        {"an unknown sub-function", {0x31, 0x04, 0x02, 0x03}, {0x7F, 0x31, 0x12}},
        {"a reset forgets the start", {0x11, 0x01}, {0x51, 0x01}},
        {"results after the reset", {0x31, 0x03, 0x02, 0x03}, {0x7F, 0x31, 0x24}},
    });
}

TEST_F(FaultTest, EachDidAsksForItsSessionAndSecurity) {
    const sim::EcuConfig file = FileEcu(R"({"ecus": [{"name": "e", "request_id": 1,
        "response_id": 2, "security_constant": 3,
        "security_levels": [{"level": 3, "constant": "0x11223344"}], "dids": [
          {"id": "0x0300", "hex": "30", "read_sessions": [3]},
          {"id": "0x0301", "hex": "31", "read_security": 1},
          {"id": "0x0302", "hex": "32", "writable": true, "write_sessions": [2, 3],
           "write_security": 3}]}]})");
    sim::VehicleSettings v = FastVehicle();
    sim::EcuConfig& engine = v.config.ecus.at(0);
    engine.security_levels = file.security_levels;
    engine.dids.insert(engine.dids.end(), file.dids.begin(), file.dids.end());
    ASSERT_NO_FATAL_FAILURE(StartWithEngine(v));
    const struct {
        const char* what;
        Bytes request;
        Bytes answer;             // its start
        uint32_t unlock_with = 0; // the request is a seed; the key follows with this constant
    } rows[] = {
        {"read in a session it lacks", {0x22, 0x03, 0x00}, {0x7F, 0x22, 0x31}},
        {"read while locked", {0x22, 0x03, 0x01}, {0x7F, 0x22, 0x33}},
        {"a locked DID among others", {0x22, 0xF1, 0x90, 0x03, 0x01}, {0x7F, 0x22, 0x33}},
        {"the default session writes nothing", {0x2E, 0x03, 0x02, 0x00}, {0x7F, 0x2E, 0x7F}},
        {"the extended session", {0x10, 0x03}, {0x50, 0x03}},
        {"read in its session", {0x22, 0x03, 0x00}, {0x62, 0x03, 0x00, 0x30}},
        {"a write while locked", {0x2E, 0x03, 0x02, 0x01}, {0x7F, 0x2E, 0x33}},
        {"level 1 unlocked", {0x27, 0x01}, {0x67, 0x02}, 0x1F2E3D4C},
        {"read unlocked", {0x22, 0x03, 0x01}, {0x62, 0x03, 0x01, 0x31}},
        {"level 1 is not its level", {0x2E, 0x03, 0x02, 0x01}, {0x7F, 0x2E, 0x33}},
        {"level 3 unlocked", {0x27, 0x03}, {0x67, 0x04}, 0x11223344},
        {"written", {0x2E, 0x03, 0x02, 0x01}, {0x6E, 0x03, 0x02}},
        {"read back", {0x22, 0x03, 0x02}, {0x62, 0x03, 0x02, 0x01}},
        {"the programming session", {0x10, 0x02}, {0x50, 0x02}},
        {"a DID without sessions writes in extended only",
         {0x2E, 0x01, 0x00, 0, 0, 0, 0},
         {0x7F, 0x2E, 0x7F}},
        {"its session, locked again", {0x2E, 0x03, 0x02, 0x02}, {0x7F, 0x2E, 0x33}},
        {"not read outside its session", {0x22, 0x03, 0x00}, {0x7F, 0x22, 0x31}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes got = AskUnlocking(row.request, row.unlock_with);
        // A session's answer goes on with its timings.
        got.resize(std::min(got.size(), row.answer.size()));
        EXPECT_EQ(got, row.answer);
    }
}

TEST_F(FaultTest, AnOutputIsTakenOverFrozenAndGivenBack) {
    const sim::EcuConfig file = FileEcu(R"({"ecus": [{"name": "e", "request_id": 1,
        "response_id": 2, "security_constant": 3, "io_controls": [
          {"id": "0x4A00", "hex": "10 20"}, {"id": "0x4A01", "hex": "05", "security": 1}]}]})");
    sim::VehicleSettings v = FastVehicle();
    v.config.ecus.at(0).io_controls = file.io_controls;
    ASSERT_NO_FATAL_FAILURE(StartWithEngine(v));
    ExpectAnswers({
        {"not in the default session", {0x2F, 0x4A, 0x00, 0x03, 1, 2}, {0x7F, 0x2F, 0x7F}},
        {"the extended session", {0x10, 0x03}, {0x50, 0x03}},
        {"a short-term adjustment",
         {0x2F, 0x4A, 0x00, 0x03, 0x01, 0x02},
         {0x6F, 0x4A, 0x00, 0x03, 0x01, 0x02}},
        {"frozen where the tester left it",
         {0x2F, 0x4A, 0x00, 0x02},
         {0x6F, 0x4A, 0x00, 0x02, 0x01, 0x02}},
        {"reset to its default", {0x2F, 0x4A, 0x00, 0x01}, {0x6F, 0x4A, 0x00, 0x01, 0x10, 0x20}},
        {"adjusted again",
         {0x2F, 0x4A, 0x00, 0x03, 0x07, 0x08},
         {0x6F, 0x4A, 0x00, 0x03, 0x07, 0x08}},
        {"given back to the ECU", {0x2F, 0x4A, 0x00, 0x00}, {0x6F, 0x4A, 0x00, 0x00, 0x10, 0x20}},
        {"a state of the wrong length", {0x2F, 0x4A, 0x00, 0x03, 0x01}, {0x7F, 0x2F, 0x13}},
        {"an unknown parameter", {0x2F, 0x4A, 0x00, 0x04}, {0x7F, 0x2F, 0x31}},
        {"an unknown DID", {0x2F, 0x4A, 0x02, 0x00}, {0x7F, 0x2F, 0x31}},
        {"a secured output while locked", {0x2F, 0x4A, 0x01, 0x03, 0x09}, {0x7F, 0x2F, 0x33}},
        {"taken over before the session ends",
         {0x2F, 0x4A, 0x00, 0x03, 0x0A, 0x0B},
         {0x6F, 0x4A, 0x00, 0x03, 0x0A, 0x0B}},
        {"the default session", {0x10, 0x01}, {0x50, 0x01}},
        {"the extended session again", {0x10, 0x03}, {0x50, 0x03}},
        {"the ECU took it back", {0x2F, 0x4A, 0x00, 0x02}, {0x6F, 0x4A, 0x00, 0x02, 0x10, 0x20}},
    });
}

TEST_F(FaultTest, EachSecurityLevelUnlocksWithItsOwnConstant) {
    sim::VehicleSettings v = FastVehicle();
    sim::EcuConfig& engine = v.config.ecus.at(0);
    engine.security_levels = {{0x03, 0x11223344}, {0x11, 0xCAFEF00D}};
    ASSERT_NO_FATAL_FAILURE(Start(v));
    const J2534_U32 ch = Connect(ISO15765);
    ASSERT_NO_FATAL_FAILURE(FlowControl(ch, 0x7E8, 0x7E0));
    ASSERT_EQ(Uds(ch, 0x7E0, 0x7E8, {0x10, 0x03}).at(0), 0x50);
    const struct {
        const char* what;
        uint8_t level;
        uint32_t constant; // what the tester computes the key with
        Bytes answer;      // to the key
    } rows[] = {
        {"level 3", 0x03, 0x11223344, {0x67, 0x04}},
        {"level 0x11", 0x11, 0xCAFEF00D, {0x67, 0x12}},
        {"level 1 keeps security_constant", 0x01, 0x1F2E3D4C, {0x67, 0x02}},
        {"another level's constant", 0x03, 0x1F2E3D4C, {0x7F, 0x27, 0x35}},
        {"a level the ECU lacks", 0x05, 0, {0x7F, 0x27, 0x12}},
    };
    // The refusals start from a fresh extended session: the unlocked levels end with the last.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.answer[0] == 0x7F) {
            ASSERT_EQ(Uds(ch, 0x7E0, 0x7E8, {0x10, 0x01}).at(0), 0x50);
            ASSERT_EQ(Uds(ch, 0x7E0, 0x7E8, {0x10, 0x03}).at(0), 0x50);
        }
        const Bytes seed = Uds(ch, 0x7E0, 0x7E8, {0x27, row.level});
        if (row.answer == Bytes{0x7F, 0x27, 0x12}) {
            EXPECT_EQ(seed, row.answer);
            continue;
        }
        ASSERT_EQ(seed.size(), 6u);
        ASSERT_EQ(seed[1], row.level);
        EXPECT_EQ(Uds(ch, 0x7E0, 0x7E8, KeyFor(seed, row.constant)), row.answer);
    }
}

// Two neighbouring regions (the second read-only), one as large as an answer can carry and
// one of the extended session whose writes need level 3.
const char kMemory[] = R"({"ecus": [{"name": "e", "request_id": 1, "response_id": 2,
    "security_constant": 3, "security_levels": [{"level": 3, "constant": "0x11223344"}],
    "memory": [
      {"start": "0x1000", "hex": "00 11 22 33 44 55 66 77", "writable": true},
      {"start": "0x1008", "hex": "DE AD BE EF"},
      {"start": "0x20000", "length": 4096, "writable": true},
      {"start": "0x30000", "hex": "5A 5A", "writable": true, "read_sessions": [3],
       "write_security": 3}]}]})";

TEST_F(FaultTest, MemoryIsReadAndWrittenByAddressInItsRegions) {
    const sim::EcuConfig file = FileEcu(kMemory);
    sim::VehicleSettings v = FastVehicle();
    sim::EcuConfig& engine = v.config.ecus.at(0);
    engine.security_levels = file.security_levels;
    engine.memory = file.memory;
    ASSERT_NO_FATAL_FAILURE(StartWithEngine(v));
    // The largest answer: the service and 4094 bytes, the longest ISO 15765 message.
    Bytes most(4095, 0x00);
    most[0] = 0x63;
    const struct {
        const char* what;
        Bytes request;
        Bytes answer; // all of it
        uint32_t unlock_with = 0;
    } rows[] = {
        {"a read", {0x23, 0x24, 0, 0, 0x10, 0, 0, 4}, {0x63, 0x00, 0x11, 0x22, 0x33}},
        {"a two-byte address and a one-byte size", {0x23, 0x12, 0x10, 0x04, 2}, {0x63, 0x44, 0x55}},
        {"the read-only region", {0x23, 0x14, 0, 0, 0x10, 0x08, 4}, {0x63, 0xDE, 0xAD, 0xBE, 0xEF}},
        {"before every region", {0x23, 0x24, 0, 0, 0x0F, 0xFF, 0, 1}, {0x7F, 0x23, 0x31}},
        {"across a region's end", {0x23, 0x24, 0, 0, 0x10, 0x06, 0, 4}, {0x7F, 0x23, 0x31}},
        {"nothing to read", {0x23, 0x24, 0, 0, 0x10, 0, 0, 0}, {0x7F, 0x23, 0x31}},
        {"a size of no bytes", {0x23, 0x04, 0, 0, 0x10, 0}, {0x7F, 0x23, 0x31}},
        {"an address of five bytes", {0x23, 0x15, 0, 0, 0, 0x10, 0, 4}, {0x7F, 0x23, 0x31}},
        {"a byte short", {0x23, 0x24, 0, 0, 0x10, 0, 0}, {0x7F, 0x23, 0x13}},
        {"a byte too many", {0x23, 0x24, 0, 0, 0x10, 0, 0, 4, 0}, {0x7F, 0x23, 0x13}},
        {"the service alone", {0x23}, {0x7F, 0x23, 0x13}},
        {"as much as an answer holds", {0x23, 0x24, 0, 2, 0, 0, 0x0F, 0xFE}, most},
        {"a byte more than that", {0x23, 0x24, 0, 2, 0, 0, 0x0F, 0xFF}, {0x7F, 0x23, 0x31}},
        {"a write",
         {0x3D, 0x24, 0, 0, 0x10, 0x02, 0, 2, 0xAB, 0xCD},
         {0x7D, 0x24, 0, 0, 0x10, 0x02, 0, 2}},
        {"read back", {0x23, 0x24, 0, 0, 0x10, 0, 0, 4}, {0x63, 0x00, 0x11, 0xAB, 0xCD}},
        {"a write to the read-only region",
         {0x3D, 0x14, 0, 0, 0x10, 0x08, 1, 0xFF},
         {0x7F, 0x3D, 0x31}},
        {"a write across a region's end",
         {0x3D, 0x24, 0, 0, 0x10, 0x07, 0, 2, 1, 2},
         {0x7F, 0x3D, 0x31}},
        {"data shorter than the size", {0x3D, 0x24, 0, 0, 0x10, 0, 0, 2, 1}, {0x7F, 0x3D, 0x13}},
        {"a write of nothing", {0x3D, 0x24, 0, 0, 0x10, 0, 0, 0}, {0x7F, 0x3D, 0x31}},
        {"a write's size of no bytes", {0x3D, 0x04, 0, 0, 0x10, 0}, {0x7F, 0x3D, 0x31}},
        {"a region outside its session", {0x23, 0x14, 0, 3, 0, 0, 2}, {0x7F, 0x23, 0x31}},
        {"the extended session", {0x10, 0x03}, {0x50, 0x03, 0x00, 0x32, 0x00, 0x0A}},
        {"read in its session", {0x23, 0x14, 0, 3, 0, 0, 2}, {0x63, 0x5A, 0x5A}},
        {"a write while locked", {0x3D, 0x14, 0, 3, 0, 0, 1, 0x01}, {0x7F, 0x3D, 0x33}},
        {"level 3 unlocked", {0x27, 0x03}, {0x67, 0x04}, 0x11223344},
        {"written unlocked", {0x3D, 0x14, 0, 3, 0, 1, 1, 0x01}, {0x7D, 0x14, 0, 3, 0, 1, 1}},
        {"read back unlocked", {0x23, 0x14, 0, 3, 0, 0, 2}, {0x63, 0x5A, 0x01}},
        {"a reset", {0x11, 0x01}, {0x51, 0x01}},
        {"a write outlasts the reset",
         {0x23, 0x24, 0, 0, 0x10, 0, 0, 4},
         {0x63, 0x00, 0x11, 0xAB, 0xCD}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(AskUnlocking(row.request, row.unlock_with), row.answer);
    }
}

// RequestUpload from address `from`, `size` bytes.
Bytes RequestUpload(uint32_t from, uint32_t size, uint8_t format = 0x00, uint8_t alfid = 0x44) {
    Bytes r = {0x35, format, alfid};
    for (uint32_t n : {from, size}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            r.push_back(static_cast<uint8_t>(n >> shift));
    }
    return r;
}

// `j2534 flash` writes an image through the library; RequestUpload reads it back in blocks
// of 256 bytes, so that the block counter wraps.
TEST_F(FaultTest, AnImageTheClientFlashedIsUploadedBackWhole) {
    Bytes image(70000);
    std::mt19937 rng(21);
    for (uint8_t& b : image)
        b = static_cast<uint8_t>(rng());
    const std::string path = ::testing::TempDir() + "fault_test_upload.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    sim::VehicleSettings v = FastVehicle();
    v.config.ecus.at(0).max_block_length = 258;
    ASSERT_NO_FATAL_FAILURE(Start(v, false));
    {
        Output out, err;
        ASSERT_EQ(j2534client::RunFlash(api_, {"--ecu", "7E0", path}, out.file(), err.file()), 0)
            << out.Text() << err.Text();
    }
    std::remove(path.c_str());
    ASSERT_EQ(api_.Open(nullptr, &deviceId_), STATUS_NOERROR);
    open_ = true;
    ch_ = Connect(ISO15765);
    ASSERT_NO_FATAL_FAILURE(FlowControl(ch_, 0x7E8, 0x7E0));

    const auto size = static_cast<uint32_t>(image.size());
    ExpectAnswers({
        {"not in the default session", RequestUpload(0, size), {0x7F, 0x35, 0x7F}},
        {"the extended session", {0x10, 0x03}, {0x50, 0x03}},
        {"the programming session", {0x10, 0x02}, {0x50, 0x02}},
        {"locked", RequestUpload(0, size), {0x7F, 0x35, 0x33}},
    });
    ASSERT_EQ(AskUnlocking({0x27, 0x01}, 0x1F2E3D4C), (Bytes{0x67, 0x02}));
    ExpectAnswers({
        {"a transfer before the request", {0x36, 0x01}, {0x7F, 0x36, 0x24}},
        {"an exit before the request", {0x37}, {0x7F, 0x37, 0x24}},
        {"beyond the image", RequestUpload(0, size + 1), {0x7F, 0x35, 0x31}},
        {"its end beyond the image", RequestUpload(1, size), {0x7F, 0x35, 0x31}},
        {"nothing to read", RequestUpload(0, 0), {0x7F, 0x35, 0x31}},
        {"a data format of its own", RequestUpload(0, size, 0x11), {0x7F, 0x35, 0x31}},
        {"an address of no bytes", RequestUpload(0, size, 0x00, 0x40), {0x7F, 0x35, 0x31}},
        {"a byte short", {0x35, 0x00, 0x44, 0, 0, 0, 0, 0, 1, 0x11}, {0x7F, 0x35, 0x13}},
        {"the whole image", RequestUpload(0, size), {0x75, 0x20, 0x01, 0x02}},
        {"another upload meanwhile", RequestUpload(0, size), {0x7F, 0x35, 0x22}},
        {"a download meanwhile", {0x34, 0x00, 0x44, 0, 0, 0, 0, 0, 0, 0x10, 0}, {0x7F, 0x34, 0x22}},
        {"an exit before the last byte", {0x37}, {0x7F, 0x37, 0x24}},
        {"a wrong block counter", {0x36, 0x02}, {0x7F, 0x36, 0x73}},
        {"a request with data", {0x36, 0x01, 0x00}, {0x7F, 0x36, 0x13}},
    });
    Bytes got;
    Bytes last;
    uint8_t counter = 1;
    for (size_t blocks = 0; got.size() < image.size() && blocks < 300; ++blocks, ++counter) {
        const Bytes a = Uds(ch_, 0x7E0, 0x7E8, {0x36, counter});
        ASSERT_GE(a.size(), 3u) << "block " << blocks;
        ASSERT_EQ(a[0], 0x76);
        ASSERT_EQ(a[1], counter);
        EXPECT_LE(a.size(), 258u);
        if (blocks == 0) {
            EXPECT_EQ(Uds(ch_, 0x7E0, 0x7E8, {0x36, counter}), a) << "the block again";
        }
        got.insert(got.end(), a.begin() + 2, a.end());
        last = a;
    }
    EXPECT_EQ(counter, static_cast<uint8_t>(274 % 256 + 1)) << "274 blocks of 256 bytes";
    EXPECT_TRUE(got == image) << got.size() << " bytes";
    ExpectAnswers({
        {"a block beyond the image", {0x36, counter}, {0x7F, 0x36, 0x24}},
        {"the last block again", {0x36, static_cast<uint8_t>(counter - 1)}, last},
        {"the exit", {0x37}, {0x77}},
        {"a transfer after the exit", {0x36, counter}, {0x7F, 0x36, 0x24}},
        {"a part of it", RequestUpload(100, 50), {0x75, 0x20, 0x01, 0x02}},
    });
    Bytes part = {0x76, 0x01};
    part.insert(part.end(), image.begin() + 100, image.begin() + 150);
    ExpectAnswers({
        {"the part's block", {0x36, 0x01}, part},
        {"the part's exit", {0x37}, {0x77}},
        {"an erase", {0x31, 0x01, 0xFF, 0x00}, {0x71, 0x01, 0xFF, 0x00}},
        {"nothing written to read back", RequestUpload(0, 1), {0x7F, 0x35, 0x22}},
    });
}

} // namespace
} // namespace apitest
