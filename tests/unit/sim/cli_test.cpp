// The vcisim command line.
#include "sim/cli.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

TEST(SimCli, OptionsReachTheSimulatorAndTheScript) {
    sim::Options o;
    sim::Script s;
    const sim::CliResult r = sim::parse_cli({"--name",
                                             "bench",
                                             "--verbose",
                                             "--appear-after",
                                             "1500",
                                             "--delay",
                                             "20",
                                             "--delay-code",
                                             "0x1002:300",
                                             "--no-answer",
                                             "0x1003",
                                             "--status",
                                             "0x1005:0x0A",
                                             "--split",
                                             "1,3,7",
                                             "--garbage",
                                             "FF00AA",
                                             "--markers",
                                             "2:0x01000006",
                                             "--drop-after",
                                             "5",
                                             "--firmware",
                                             "0x0203",
                                             "--vbatt",
                                             "11800",
                                             "--vin",
                                             "WVWZZZ1JZXW000001",
                                             "--rpm",
                                             "3000",
                                             "--coolant",
                                             "-10",
                                             "--flood",
                                             "200",
                                             "--rx",
                                             "0x01000006:50:000007E8 410C"},
                                            &o, &s);
    ASSERT_EQ(sim::CliAction::Run, r.action) << r.error;
    EXPECT_TRUE(r.verbose);
    EXPECT_EQ("bench", o.name);
    EXPECT_EQ(1500u, o.appear_after_ms);
    EXPECT_EQ(0x0203u, o.device.firmware_version);
    EXPECT_EQ(11800u, o.device.vbatt_mv);
    EXPECT_EQ("WVWZZZ1JZXW000001", o.device.vehicle.vin);
    EXPECT_EQ(3000u, o.device.vehicle.engine_rpm);
    EXPECT_EQ(-10, o.device.vehicle.coolant_celsius);
    EXPECT_EQ(200u, o.device.vehicle.flood_per_second);
    EXPECT_EQ(20u, s.answering(0x1000).delay_ms);
    EXPECT_EQ(300u, s.answering(0x1002).delay_ms);
    EXPECT_FALSE(s.answering(0x1003).answer);
    EXPECT_TRUE(s.answering(0x1002).answer);
    EXPECT_EQ(0x0Au, s.answering(0x1005).status.value_or(0));
    EXPECT_FALSE(s.answering(0x1000).status.has_value());
    EXPECT_EQ(2u, s.answering(0x1000).markers);
    EXPECT_EQ(0x01000006u, s.answering(0x1000).marker_key);
    EXPECT_EQ((std::vector<size_t>{1, 3, 7}), s.writing().chunks);
    EXPECT_EQ((sim::Bytes{0xFF, 0x00, 0xAA}), s.writing().garbage);
    const auto rx = s.unsolicited();
    ASSERT_EQ(1u, rx.size());
    EXPECT_EQ(0x01000006u, rx[0].channel_key);
    EXPECT_EQ(50u, rx[0].interval_ms);
    EXPECT_EQ((sim::Bytes{0x00, 0x00, 0x07, 0xE8, 0x41, 0x0C}), rx[0].msg.data);
    EXPECT_EQ(6u, rx[0].msg.extra_index) << "a received message: ExtraDataIndex = DataSize";
    for (int i = 1; i < 5; ++i)
        EXPECT_FALSE(s.count_command_and_check_drop()) << i;
    EXPECT_TRUE(s.count_command_and_check_drop());
    EXPECT_FALSE(s.count_command_and_check_drop()) << "drops once";
}

TEST(SimCli, BadOptionsAreRefusedWithAReason) {
    struct Case {
        std::vector<std::string> args;
        const char* reason; // part of the error text
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option"},
        {{"stray"}, "unexpected argument"},
        {{"--delay"}, "needs a value"},
        {{"--delay", "abc"}, "--delay"},
        {{"--delay", "-5"}, "--delay"},
        {{"--delay", "99999999999"}, "--delay"},
        {{"--status", "0x1005"}, "CODE:VALUE"},
        {{"--no-answer", "0x10000"}, "function code"},
        {{"--split", "1,,3"}, "--split"},
        {{"--split", "0"}, "--split"},
        {{"--garbage", "ABC"}, "hexadecimal"},
        {{"--garbage", "GG"}, "hexadecimal"},
        {{"--vin", "SHORT"}, "17 characters"},
        {{"--drop-after", "0"}, "1 or more"},
        {{"--coolant", "300"}, "-40 to 215"},
        {{"--name", "../escape"}, "plain name"},
        {{"--name", "a\\b"}, "plain name"},
        {{"--name", ""}, "plain name"},
        {{"--vehicle", "/nonexistent/v.json"}, "cannot read /nonexistent/v.json"},
        {{"--loop"}, "--loop needs --replay"},
        {{"--check"}, "--check needs --vehicle"},
        {{"--capture", "a.log", "--capture", "a.log"}, "--capture a.log is given twice"},
        {{"--capture"}, "needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        sim::Options o;
        sim::Script s;
        const sim::CliResult r = sim::parse_cli(c.args, &o, &s);
        EXPECT_EQ(sim::CliAction::Error, r.action);
        EXPECT_NE(std::string::npos, r.error.find(c.reason)) << r.error;
    }
}

TEST(SimCli, AVehicleFileAndBusTimingReachTheVehicle) {
    const std::string path = ::testing::TempDir() + "vcisim_cli_vehicle.json";
    {
        std::ofstream f(path);
        f << "{\"vin\": \"WVWZZZ1JZXW000002\", \"can\": {\"bit_rate\": 250000}, \"ecus\": "
             "[{\"name\": \"only\", \"request_id\": \"0x7E3\", \"response_id\": \"0x7EB\", "
             "\"security_constant\": 1}]}";
    }
    sim::Options o;
    sim::Script s;
    ASSERT_EQ(sim::CliAction::Run,
              sim::parse_cli({"--vehicle", path, "--bus-timing"}, &o, &s).action);
    EXPECT_TRUE(o.device.vehicle.bus_timing);
    EXPECT_EQ(o.device.vehicle.vin, "WVWZZZ1JZXW000002") << "the file's VIN";
    ASSERT_EQ(o.device.vehicle.config.ecus.size(), 1u);
    EXPECT_EQ(o.device.vehicle.config.ecus[0].request_id, 0x7E3u);
    EXPECT_EQ(o.device.vehicle.config.can_bit_rate, 250000u);
    sim::Options o2;
    ASSERT_EQ(sim::CliAction::Run,
              sim::parse_cli({"--vin", "WVWZZZ1JZXW000003", "--vehicle", path}, &o2, &s).action);
    EXPECT_EQ(o2.device.vehicle.vin, "WVWZZZ1JZXW000003") << "--vin wins over the file";
    {
        std::ofstream f(path);
        f << "{\"ecus\": [\n  {\"name\": \"x\" \"request_id\": 1}]}";
    }
    const sim::CliResult bad = sim::parse_cli({"--vehicle", path}, &o, &s);
    EXPECT_EQ(sim::CliAction::Error, bad.action);
    EXPECT_NE(std::string::npos, bad.error.find(path + ": line 2, column 27: ")) << bad.error;
    std::remove(path.c_str());
}

TEST(SimCli, CapturesAReplayAndACheckReachTheProgram) {
    sim::Options o;
    sim::Script s;
    const sim::CliResult r = sim::parse_cli(
        {"--capture", "-", "--replay", "car.log", "--capture", "bus.log", "--loop"}, &o, &s);
    ASSERT_EQ(sim::CliAction::Run, r.action) << r.error;
    EXPECT_EQ((std::vector<std::string>{"-", "bus.log"}), r.capture_paths);
    EXPECT_EQ("car.log", r.replay_path);
    EXPECT_TRUE(r.replay_loop);
    EXPECT_FALSE(r.check);
}

TEST(SimCli, HelpDocumentsRunningAndScripting) {
    sim::Options o;
    sim::Script s;
    EXPECT_EQ(sim::CliAction::Help, sim::parse_cli({"--delay", "5", "--help"}, &o, &s).action);
    const std::string text = sim::usage_text();
    for (const char* option : {"--verbose", "--appear-after", "--delay", "--no-answer", "--status",
                               "--split", "--garbage", "--markers", "--drop-after", "--rx",
                               "TAVJ2534_DEVICE", "TAVJ2534_ROOT", "--vehicle", "--bus-timing"}) {
        EXPECT_NE(std::string::npos, text.find(option)) << option;
    }
}

} // namespace
