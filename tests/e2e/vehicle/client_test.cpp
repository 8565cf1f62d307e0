// The client's diagnostic commands against the simulated vehicle.
#include "sim/ecu/ecu_config.h"
#include "tests/e2e/api/captured_output.h"
#include "tests/e2e/vehicle/vehicle_fixture.h"
#include "tools/j2534_client/diag_commands.h"
#include "tools/j2534_client/vehicle_commands.h"

#include <fstream>
#include <random>

namespace apitest {
namespace {

class DiagClient : public VehicleTest {
protected:
    void SetUp() override {
        VehicleTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(Start(FastVehicle(), false));
    }
    using Run = int (*)(const j2534client::PassThruApi&, const std::vector<std::string>&,
                        std::FILE*, std::FILE*);
    // Runs a command; its exit status, what it printed in *text (errors after "|").
    int Command(Run run, const std::vector<std::string>& args, std::string* text) {
        Output out, err;
        const int status = run(api_, args, out.file(), err.file());
        *text = out.Text() + "|" + err.Text();
        return status;
    }
};

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(DiagClient, UdsPrintsTheAnswerAndNamesANegativeResponseCode) {
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* shows;
    };
    const Row rows[] = {
        {{"22", "F1", "87"}, 0, "answer: 62 F1 87 54 41 56 2D 45 4E 47 2D 31 30 30 30 31\n"},
        {{"22", "12", "34"}, 1, "negative response: 7F 22 31 (requestOutOfRange)\n"},
        {{"--ecu", "7E1", "31", "01", "FF", "00"},
         1,
         "negative response: 7F 31 22 (conditionsNotCorrect)\n"},
        {{"--ecu", "18DA10F1", "22", "F1", "95"}, 0, "answer: 62 F1 95 53 57 30 33 30 30\n"},
        {{"--ecu", "7E5", "3E", "00"}, 1, "no answer from 7ED\n"},
        {{"3E", "80"}, 0, "no answer from 7E8 (positive answer suppressed)\n"},
        {{"3E", "81"}, 1, "negative response: 7F 3E 12 (subFunctionNotSupported)\n"},
        {{"22", "F1", "ZZ"}, 2, "|j2534 uds: \"ZZ\" is not a hexadecimal byte\n"},
        {{"--ecu", "7G0", "3E", "00"}, 2, "--ecu needs a hexadecimal CAN identifier"},
        {{}, 2, "needs 1 to 4095 request bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.empty() ? "" : row.args.back());
        std::string text;
        EXPECT_EQ(Command(j2534client::RunUds, row.args, &text), row.status) << text;
        EXPECT_TRUE(Has(text, row.shows)) << text;
    }
}

TEST_F(DiagClient, DtcReadsAndClearsTheCodesOfEveryEcuThatAnswers) {
    std::string text;
    ASSERT_EQ(Command(j2534client::RunDtc, {}, &text), 0) << text;
    EXPECT_TRUE(Has(text, "7E8: 2 DTCs\n  P0301-00 status 2F\n  P0420-00 status 24\n")) << text;
    EXPECT_TRUE(Has(text, "7E9: 1 DTC\n  P0700-00 status 08\n")) << text;
    EXPECT_TRUE(Has(text, "18DAF110: 1 DTC\n  B1234-11 status 09\n")) << text;
    ASSERT_EQ(Command(j2534client::RunDtc, {"--clear"}, &text), 0) << text;
    EXPECT_TRUE(Has(text, "7E8: cleared\n7E9: cleared\n18DAF110: cleared\n")) << text;
    ASSERT_EQ(Command(j2534client::RunDtc, {}, &text), 0) << text;
    EXPECT_TRUE(Has(text, "7E8: 0 DTCs\n7E9: 0 DTCs\n18DAF110: 0 DTCs\n")) << text;
    EXPECT_EQ(Command(j2534client::RunDtc, {"--all"}, &text), 2) << text;
}

TEST_F(DiagClient, FlashDownloadsTheImageAndReadsItsCrcBack) {
    const std::string path = ::testing::TempDir() + "j2534_flash_test.bin";
    std::vector<uint8_t> image(10000);
    std::mt19937 rng(7);
    for (uint8_t& b : image)
        b = static_cast<uint8_t>(rng());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", sim::crc32_ieee(image.data(), image.size()));

    std::string text;
    ASSERT_EQ(Command(j2534client::RunFlash, {"--ecu", "7E0", path}, &text), 0) << text;
    EXPECT_TRUE(Has(text, "security key: ok\nerase: ok (after 3 response pending)\n")) << text;
    EXPECT_TRUE(Has(text, "transfer: ok (10000 bytes in 3 blocks of up to 4093)\n")) << text;
    // The engine's version DID keeps its six characters: the CRC's last six digits.
    EXPECT_TRUE(Has(text, std::string("software version (F195): ") + (crc + 2) + "\n")) << text;
    EXPECT_TRUE(Has(text, "(matches)")) << text;
    // The body ECU announces blocks of 1026 bytes.
    ASSERT_EQ(Command(j2534client::RunFlash, {"--ecu", "18DA10F1", path}, &text), 0) << text;
    EXPECT_TRUE(Has(text, "transfer: ok (10000 bytes in 10 blocks of up to 1024)\n")) << text;
    // A wrong constant: the ECU refuses the key.
    EXPECT_EQ(Command(j2534client::RunFlash, {"--ecu", "7E0", "--constant", "1234", path}, &text),
              1);
    EXPECT_TRUE(Has(text, "security key: negative response: 7F 27 35 (invalidKey)\n")) << text;
    EXPECT_EQ(Command(j2534client::RunFlash, {path}, &text), 2) << text;
    EXPECT_EQ(Command(j2534client::RunFlash, {"--ecu", "7E5", path}, &text), 2) << text;
    EXPECT_TRUE(Has(text, "no built-in security constant for 7E5")) << text;
    std::remove(path.c_str());
}

TEST_F(DiagClient, SendToTheFunctionalIdentifierShowsEveryEcusAnswer) {
    std::string text;
    ASSERT_EQ(Command(j2534client::RunSend, {"7DF", "01", "00"}, &text), 0) << text;
    EXPECT_TRUE(Has(text, "7E8  41 00 98 1A 80 13\n")) << text;
    EXPECT_TRUE(Has(text, "7E9  41 00 80 08 00 00\n")) << text;
    EXPECT_EQ(Command(j2534client::RunSend, {"7E0", "3E", "G0"}, &text), 2);
    EXPECT_TRUE(Has(text, "|j2534 send: \"G0\" is not a hexadecimal byte\n")) << text;
}

} // namespace
} // namespace apitest
