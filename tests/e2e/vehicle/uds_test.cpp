// The engine ECU's UDS and OBD-II services through the library: each service's positive
// answer and a negative one, the session timeout and the security delay.
#include "tests/e2e/vehicle/vehicle_fixture.h"

#include "os/thread.h"
#include "sim/ecu/ecu_config.h"

namespace apitest {
namespace {

Bytes Ascii(const char* s) {
    return Bytes(s, s + std::char_traits<char>::length(s));
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class Engine : public VehicleTest {
protected:
    void SetUp() override {
        VehicleTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(Start());
        iso_ = Connect(ISO15765);
        ASSERT_NO_FATAL_FAILURE(FlowControl(iso_, 0x7E8, 0x7E0));
    }
    Bytes Ask(const Bytes& request, uint32_t timeoutMs = 3000) {
        return Uds(iso_, 0x7E0, 0x7E8, request, 0, timeoutMs);
    }
    // Seed, then the key of the documented algorithm; the last answer.
    Bytes Unlock(uint32_t constant) {
        const Bytes seed = Ask({0x27, 0x01});
        if (seed.size() != 6)
            return seed;
        const uint32_t s = (uint32_t{seed[2]} << 24) | (uint32_t{seed[3]} << 16) |
                           (uint32_t{seed[4]} << 8) | seed[5];
        const uint32_t k = sim::security_key(s, constant);
        return Ask({0x27, 0x02, static_cast<uint8_t>(k >> 24), static_cast<uint8_t>(k >> 16),
                    static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k)});
    }
    J2534_U32 iso_ = 0;
};

constexpr uint32_t kEngineConstant = 0x1F2E3D4C;

// In order: each row runs in the state the rows before it left.
TEST_F(Engine, EveryServiceAnswersItsPositiveAndItsNegativeResponses) {
    struct Row {
        const char* what;
        Bytes request;
        Bytes answer; // empty: none at all
    };
    const Row rows[] = {
        {"default session, P2 50 ms, P2* 100 ms",
         {0x10, 0x01},
         {0x50, 0x01, 0x00, 0x32, 0x00, 0x0A}},
        {"unknown session", {0x10, 0x04}, {0x7F, 0x10, 0x12}},
        {"session, wrong length", {0x10, 0x01, 0x00}, {0x7F, 0x10, 0x13}},
        {"programming straight from default", {0x10, 0x02}, {0x7F, 0x10, 0x22}},
        {"several DIDs in one request",
         {0x22, 0xF1, 0x87, 0xF1, 0x95, 0xF1, 0x8C},
         Cat({{0x62, 0xF1, 0x87},
              Ascii("TAV-ENG-10001"),
              {0xF1, 0x95},
              Ascii("SW0100"),
              {0xF1, 0x8C},
              Ascii("ENG0000001")})},
        {"unknown DID", {0x22, 0x12, 0x34}, {0x7F, 0x22, 0x31}},
        {"DID cut short", {0x22, 0xF1}, {0x7F, 0x22, 0x13}},
        {"write in the default session", {0x2E, 0x01, 0x00, 1, 2, 3, 4}, {0x7F, 0x2E, 0x7F}},
        {"security in the default session", {0x27, 0x01}, {0x7F, 0x27, 0x7F}},
        {"communication control in the default session", {0x28, 0x03, 0x01}, {0x7F, 0x28, 0x7F}},
        {"download in the default session",
         {0x34, 0x00, 0x44, 0, 0, 0, 0, 0, 0, 0x10, 0},
         {0x7F, 0x34, 0x7F}},
        {"extended session", {0x10, 0x03}, {0x50, 0x03, 0x00, 0x32, 0x00, 0x0A}},
        {"write a writable DID", {0x2E, 0x01, 0x00, 1, 2, 3, 4}, {0x6E, 0x01, 0x00}},
        {"read it back", {0x22, 0x01, 0x00}, {0x62, 0x01, 0x00, 1, 2, 3, 4}},
        {"write a read-only DID", {0x2E, 0xF1, 0x87, 1}, {0x7F, 0x2E, 0x31}},
        {"write of the wrong length", {0x2E, 0x01, 0x00, 1}, {0x7F, 0x2E, 0x13}},
        {"key before seed", {0x27, 0x02, 1, 2, 3, 4}, {0x7F, 0x27, 0x24}},
        {"unknown security level", {0x27, 0x05}, {0x7F, 0x27, 0x12}},
        {"communication control", {0x28, 0x03, 0x01}, {0x68, 0x03}},
        {"communication control, unknown type", {0x28, 0x05, 0x01}, {0x7F, 0x28, 0x12}},
        {"DTC setting off", {0x85, 0x02}, {0xC5, 0x02}},
        {"DTC setting, unknown type", {0x85, 0x03}, {0x7F, 0x85, 0x12}},
        {"DTC setting on, no answer wanted", {0x85, 0x81}, {}},
        {"number of DTCs", {0x19, 0x01, 0xFF}, {0x59, 0x01, 0xFF, 0x01, 0x00, 0x02}},
        {"confirmed DTCs", {0x19, 0x02, 0x08}, {0x59, 0x02, 0xFF, 0x03, 0x01, 0x00, 0x2F}},
        {"DTC report not supported", {0x19, 0x0A}, {0x7F, 0x19, 0x12}},
        {"DTC report, wrong length", {0x19, 0x02}, {0x7F, 0x19, 0x13}},
        {"clear one unknown group", {0x14, 0x12, 0x34, 0x56}, {0x7F, 0x14, 0x31}},
        {"clear all", {0x14, 0xFF, 0xFF, 0xFF}, {0x54}},
        {"no DTCs left", {0x19, 0x02, 0xFF}, {0x59, 0x02, 0xFF}},
        {"clear, wrong length", {0x14, 0xFF}, {0x7F, 0x14, 0x13}},
        {"erase outside programming", {0x31, 0x01, 0xFF, 0x00}, {0x7F, 0x31, 0x22}},
        {"unknown routine", {0x31, 0x01, 0x12, 0x34}, {0x7F, 0x31, 0x31}},
        {"routine results not supported", {0x31, 0x03, 0xFF, 0x00}, {0x7F, 0x31, 0x12}},
        {"tester present", {0x3E, 0x00}, {0x7E, 0x00}},
        {"tester present, no answer wanted", {0x3E, 0x80}, {}},
        {"tester present, unknown sub-function", {0x3E, 0x01}, {0x7F, 0x3E, 0x12}},
        {"reset, unknown type", {0x11, 0x09}, {0x7F, 0x11, 0x12}},
        {"hard reset", {0x11, 0x01}, {0x51, 0x01}},
        {"back in the default session", {0x2E, 0x01, 0x00, 1, 2, 3, 4}, {0x7F, 0x2E, 0x7F}},
        {"unknown service", {0x23, 0x00}, {0x7F, 0x23, 0x11}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Ask(row.request, row.answer.empty() ? 300 : 3000), row.answer);
    }
}

TEST_F(Engine, ObdModesAnswerDataCodesAndVehicleInformation) {
    const Bytes vin = Ascii("1TAVJ2534SIM00001");
    Bytes calibration = Ascii("TAVENG0100");
    calibration.resize(16, 0);
    struct Row {
        const char* what;
        Bytes request;
        Bytes answer;
    };
    const Row rows[] = {
        {"PIDs 01-20", {0x01, 0x00}, {0x41, 0x00, 0x98, 0x1A, 0x80, 0x13}},
        {"PIDs 41-60", {0x01, 0x40}, {0x41, 0x40, 0x44, 0x00, 0x80, 0x00}},
        {"monitor status: MIL off, one confirmed code",
         {0x01, 0x01},
         {0x41, 0x01, 0x01, 0x07, 0xE5, 0x00}},
        {"engine speed", {0x01, 0x0C}, {0x41, 0x0C, 0x0C, 0x80}},
        {"control module voltage", {0x01, 0x42}, {0x41, 0x42, 0x31, 0x38}},
        {"unknown PID", {0x01, 0x99}, {0x7F, 0x01, 0x31}},
        {"stored codes", {0x03}, {0x43, 0x01, 0x03, 0x01}},
        {"pending codes", {0x07}, {0x47, 0x02, 0x03, 0x01, 0x04, 0x20}},
        {"VIN", {0x09, 0x02}, Cat({{0x49, 0x02, 0x01}, vin})},
        {"calibration ID", {0x09, 0x04}, Cat({{0x49, 0x04, 0x01}, calibration})},
        {"CVN", {0x09, 0x06}, {0x49, 0x06, 0x01, 0x1A, 0x2B, 0x3C, 0x4D}},
        {"clear", {0x04}, {0x44}},
        {"no stored codes left", {0x03}, {0x43, 0x00}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Ask(row.request), row.answer);
    }
}

TEST_F(Engine, TheSessionEndsAfterS3UnlessTesterPresentKeepsIt) {
    const Bytes write = {0x2E, 0x01, 0x00, 9, 9, 9, 9};
    ASSERT_EQ(Ask({0x10, 0x03}).at(0), 0x50);
    os::sleep_ms(700); // S3 is 400 ms here
    EXPECT_EQ(Ask(write), (Bytes{0x7F, 0x2E, 0x7F})) << "back in the default session";

    ASSERT_EQ(Ask({0x10, 0x03}).at(0), 0x50);
    for (int i = 0; i < 5; ++i) {
        os::sleep_ms(150);
        // The suppressed tester present still keeps the session.
        ASSERT_EQ(Send(iso_, ISO15765, 0x7E0, {0x3E, 0x80}), STATUS_NOERROR);
    }
    EXPECT_EQ(Ask(write), (Bytes{0x6E, 0x01, 0x00})) << "750 ms later, still extended";
}

TEST_F(Engine, ThreeWrongKeysLockSecurityAccessForItsDelay) {
    ASSERT_EQ(Ask({0x10, 0x03}).at(0), 0x50);
    const uint8_t expected[] = {0x35, 0x35, 0x36};
    for (uint8_t nrc : expected) {
        const Bytes seed = Ask({0x27, 0x01});
        ASSERT_EQ(seed.size(), 6u);
        ASSERT_EQ(seed[1], 0x01);
        EXPECT_EQ(Ask({0x27, 0x02, 0, 0, 0, 0}), (Bytes{0x7F, 0x27, nrc}));
    }
    EXPECT_EQ(Ask({0x27, 0x01}), (Bytes{0x7F, 0x27, 0x37})) << "within the delay";
    for (int i = 0; i < 4; ++i) { // the delay is 400 ms here; the session stays
        os::sleep_ms(150);
        ASSERT_EQ(Send(iso_, ISO15765, 0x7E0, {0x3E, 0x80}), STATUS_NOERROR);
    }
    EXPECT_EQ(Unlock(kEngineConstant), (Bytes{0x67, 0x02}));
    EXPECT_EQ(Ask({0x27, 0x01}), (Bytes{0x67, 0x01, 0, 0, 0, 0})) << "unlocked: a zero seed";
}

} // namespace
} // namespace apitest
