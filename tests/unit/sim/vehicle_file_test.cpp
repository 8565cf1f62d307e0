// The vehicle file: the shipped default and example, and bad files refused with where they
// are bad.
#include "sim/cli.h"
#include "sim/vehicle/vehicle.h"
#include "sim/vehicle/vehicle_file.h"
#include "tests/unit/sim/readme_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

TEST(VehicleFile, TheBuiltInVehicleHasItsThreeEcusAndTheKLineEcu) {
    sim::VehicleConfig v;
    std::string error;
    ASSERT_TRUE(sim::parse_vehicle_json(sim::default_vehicle_json(), &v, &error)) << error;
    ASSERT_EQ(v.ecus.size(), 3u);
    EXPECT_EQ(v.can_bit_rate, 500000u);
    EXPECT_EQ(v.ecus[0].request_id, 0x7E0u);
    EXPECT_EQ(v.ecus[0].response_id, 0x7E8u);
    EXPECT_EQ(v.ecus[1].request_id, 0x7E1u);
    EXPECT_EQ(v.ecus[1].response_id, 0x7E9u);
    EXPECT_TRUE(v.ecus[2].extended);
    EXPECT_EQ(v.ecus[2].request_id, 0x18DA10F1u);
    EXPECT_EQ(v.ecus[2].response_id, 0x18DAF110u);
    // P0301 with failure type 0, B1234 with 0x11: the 3-byte UDS form.
    EXPECT_EQ(v.ecus[0].dtcs.at(0).code, 0x030100u);
    EXPECT_EQ(v.ecus[2].dtcs.at(0).code, 0x923411u);
    EXPECT_EQ(v.kline.address, 0x33);
}

TEST(VehicleFile, ABadFileIsRefusedWithWhereItIsBad) {
    struct Row {
        const char* what;
        const char* json;
        const char* error;
    };
    const Row rows[] = {
        {"syntax error", "{\n  \"ecus\": [\n    {\"name\": \"x\",,}\n  ]\n}",
         "line 3, column 18: syntax error while parsing object key"},
        {"not an object", "[]", "/: an object was expected, not array"},
        {"a number beyond any", "{\"ecus\": [], \"vin\": 6E977777}", "number overflow parsing"},
        {"missing list", "{}", "/ecus: missing field"},
        {"unknown field", "{\"ecus\": [], \"colour\": 1}", "/colour: unknown field"},
        {"wrong type", "{\"ecus\": [{\"name\": 7}]}",
         "/ecus/0/name: a string was expected, not number"},
        {"missing identifier", "{\"ecus\": [{\"name\": \"e\", \"request_id\": 2016}]}",
         "/ecus/0/response_id: missing field"},
        {"identifier too big for 11 bits",
         "{\"ecus\": [{\"name\": \"e\", \"request_id\": \"0x800\", \"response_id\": 1}]}",
         "/ecus/0/request_id: 2048 is above 2047"},
        {"not hexadecimal",
         "{\"ecus\": [{\"name\": \"e\", \"request_id\": \"7E0\", \"response_id\": 1}]}",
         "/ecus/0/request_id: \"7E0\" is no 0x hexadecimal number"},
        {"unknown field deep down",
         "{\"ecus\": [{\"name\": \"e\", \"request_id\": 1, \"response_id\": 2, "
         "\"security_constant\": 3, \"timings\": {\"p3_ms\": 1}}]}",
         "/ecus/0/timings/p3_ms: unknown field"},
        {"bad trouble code",
         "{\"ecus\": [{\"name\": \"e\", \"request_id\": 1, \"response_id\": 2, "
         "\"security_constant\": 3, \"dtcs\": [{\"code\": \"X0301\", \"status\": 8}]}]}",
         "/ecus/0/dtcs/0/code: \"X0301\" is no trouble code such as P0301"},
        {"DID without value",
         "{\"ecus\": [{\"name\": \"e\", \"request_id\": 1, \"response_id\": 2, "
         "\"security_constant\": 3, \"dids\": [{\"id\": 1}]}]}",
         "/ecus/0/dids/0: one of \"ascii\" and \"hex\" gives the value"},
        {"VIN length", "{\"vin\": \"SHORT\", \"ecus\": []}", "/vin: 17 characters"},
        {"bit rate", "{\"can\": {\"bit_rate\": 300000}, \"ecus\": []}",
         "/can/bit_rate: 125000, 250000, 500000 or 1000000"},
        {"two ECUs on one identifier",
         "{\"ecus\": [{\"name\": \"a\", \"request_id\": 1, \"response_id\": 2, "
         "\"security_constant\": 3}, {\"name\": \"b\", \"request_id\": 1, \"response_id\": 4, "
         "\"security_constant\": 5}]}",
         "/ecus/1/request_id: 0x1 is /ecus/0/request_id too"},
        {"a negative number", "{\"ecus\": [{\"name\": \"e\", \"request_id\": -1}]}",
         "/ecus/0/request_id: -1 is below 0"},
        {"a fraction", "{\"ecus\": [{\"name\": \"e\", \"request_id\": 1.5}]}",
         "/ecus/0/request_id: 1.5 is not a whole number"},
        {"a whole number written as a fraction, too big",
         "{\"ecus\": [{\"name\": \"e\", \"request_id\": 4096.0}]}",
         "/ecus/0/request_id: 4096.0 is above 2047"},
        {"a negative fraction", "{\"ecus\": [{\"name\": \"e\", \"request_id\": -0.5}]}",
         "/ecus/0/request_id: -0.5 is not a whole number"},
        {"true for a number", "{\"ecus\": [{\"name\": \"e\", \"request_id\": true}]}",
         "/ecus/0/request_id: a number was expected, not boolean"},
        {"two ECUs with one response identifier",
         "{\"ecus\": [{\"name\": \"a\", \"request_id\": 1, \"response_id\": 2, "
         "\"security_constant\": 3}, {\"name\": \"b\", \"request_id\": 3, \"response_id\": 2, "
         "\"security_constant\": 5}]}",
         "/ecus/1/response_id: 0x2 is /ecus/0/response_id too"},
        {"a request on another ECU's response identifier",
         "{\"ecus\": [{\"name\": \"a\", \"request_id\": 1, \"response_id\": 2, "
         "\"security_constant\": 3}, {\"name\": \"b\", \"request_id\": 2, \"response_id\": 4, "
         "\"security_constant\": 5}]}",
         "/ecus/1/request_id: 0x2 is /ecus/0/response_id too"},
        {"a request on its own response identifier",
         "{\"ecus\": [{\"name\": \"a\", \"request_id\": \"0x7E8\", \"response_id\": \"0x7E8\", "
         "\"security_constant\": 3}]}",
         "/ecus/0/request_id: 0x7E8 is /ecus/0/response_id too"},
        {"a DID given twice",
         "{\"ecus\": [{\"name\": \"e\", \"request_id\": 1, \"response_id\": 2, "
         "\"security_constant\": 3, \"dids\": [{\"id\": \"0xF187\", \"ascii\": \"A\"}, "
         "{\"id\": \"0xF190\", \"ascii\": \"B\"}, {\"id\": 61831, \"hex\": \"01\"}]}]}",
         "/ecus/0/dids/2/id: 0xF187 is /ecus/0/dids/0/id too"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sim::VehicleConfig v;
        std::string error;
        EXPECT_FALSE(sim::parse_vehicle_json(row.json, &v, &error));
        EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
    }
}

// The same identifiers on both widths are two identifiers on the bus, and 2.0 is a number.
TEST(VehicleFile, IdentifiersCollideOnlyOnTheirOwnWidth) {
    const char* json =
        "{\"ecus\": [{\"name\": \"a\", \"request_id\": 1, \"response_id\": 2.0, "
        "\"security_constant\": 3}, {\"name\": \"b\", \"extended\": true, \"request_id\": 2, "
        "\"response_id\": 1, \"security_constant\": 5}]}";
    sim::VehicleConfig v;
    std::string error;
    ASSERT_TRUE(sim::parse_vehicle_json(json, &v, &error)) << error;
    EXPECT_EQ(v.ecus.at(0).response_id, 2u);
}

// Only a regular file is read, and no more of it than the limit: anything else is refused at
// once (a FIFO would block the start, a device would never end).
TEST(VehicleFile, OnlyARegularFileWithinItsLimitIsRead) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("vehicle_file_test_" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    ASSERT_TRUE(std::filesystem::create_directories(dir));
    const std::string big = (dir / "big.json").string();
    {
        std::ofstream out(big, std::ios::binary);
        out << "{\"ecus\": []}" << std::string((16u << 20) - 11, ' ');
    }
    const std::string fifo = (dir / "fifo").string();
    const bool has_fifo = std::system(("mkfifo '" + fifo + "' 2>/dev/null").c_str()) == 0;
    struct Row {
        const char* what;
        std::string path;
        std::string error;
        bool here;
    };
    const Row rows[] = {
        {"missing", (dir / "none.json").string(), "cannot read " + (dir / "none.json").string(),
         true},
        {"a directory", dir.string(), "cannot read " + dir.string(), true},
        {"one byte over 16 MiB", big, big + ": larger than 16 MiB", true},
        {"an endless device", "/dev/zero", "/dev/zero: not a regular file",
         std::filesystem::exists("/dev/zero")},
        {"a FIFO nobody writes", fifo, fifo + ": not a regular file", has_fifo},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.here)
            continue; // no such thing on this system
        sim::VehicleConfig v;
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(sim::load_vehicle_file(row.path, &v, &error));
        EXPECT_EQ(error, row.error);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
    // One byte less is read.
    std::filesystem::resize_file(big, 16u << 20);
    sim::VehicleConfig v;
    std::string error;
    EXPECT_TRUE(sim::load_vehicle_file(big, &v, &error)) << error;
    std::filesystem::remove_all(dir);
}

} // namespace

namespace {

// A vehicle of one ECU whose list `key` holds items.
std::string EcuWith(const char* key, const std::string& items) {
    return "{\"ecus\": [{\"name\": \"e\", \"request_id\": 1, \"response_id\": 2, "
           "\"security_constant\": 3, \"" +
           std::string(key) + "\": [" + items + "]}]}";
}

struct Refused {
    const char* items; // of the list
    const char* error;
};

// Each row's items in the ECU's list `key` make the file refused with the row's error.
void ExpectRefused(const char* key, std::initializer_list<Refused> rows) {
    for (const Refused& row : rows) {
        SCOPED_TRACE(row.items);
        sim::VehicleConfig v;
        std::string error;
        EXPECT_FALSE(sim::parse_vehicle_json(EcuWith(key, row.items), &v, &error));
        EXPECT_EQ(error, row.error);
    }
}

TEST(VehicleFile, PeriodicFramesAreReadAndBadOnesRefused) {
    sim::VehicleConfig v;
    std::string error;
    ASSERT_TRUE(sim::parse_vehicle_json(
        EcuWith("periodic", "{\"id\": \"0x3E8\", \"period_ms\": 20, \"data\": \"00 11 22 00\", "
                            "\"counter_byte\": 3, \"rpm_byte\": 1}, {\"id\": \"0x18FEF100\", "
                            "\"extended\": true}"),
        &v, &error))
        << error;
    const std::vector<sim::PeriodicFrame>& p = v.ecus.at(0).periodic;
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].id, 0x3E8u);
    EXPECT_EQ(p[0].period_ms, 20u);
    EXPECT_EQ(p[0].data, (sim::Bytes{0x00, 0x11, 0x22, 0x00}));
    EXPECT_EQ(p[0].counter_byte, 3);
    EXPECT_EQ(p[0].rpm_byte, 1);
    EXPECT_TRUE(p[1].extended);
    EXPECT_EQ(p[1].period_ms, 100u); // the default
    EXPECT_TRUE(p[1].data.empty());
    EXPECT_EQ(p[1].counter_byte, -1);
    // The built-in vehicle stays quiet.
    for (const sim::EcuConfig& e : sim::default_vehicle_config().ecus)
        EXPECT_TRUE(e.periodic.empty()) << e.name;

    ExpectRefused("periodic",
                  {
                      {"{\"period_ms\": 10}", "/ecus/0/periodic/0/id: missing field"},
                      {"{\"id\": \"0x800\"}", "/ecus/0/periodic/0/id: 2048 is above 2047"},
                      {"{\"id\": 1, \"period_ms\": 0}", "/ecus/0/periodic/0/period_ms: at least 1"},
                      {"{\"id\": 1, \"data\": \"00 01 02 03 04 05 06 07 08\"}",
                       "/ecus/0/periodic/0/data: at most 8 bytes"},
                      {"{\"id\": 1, \"data\": \"00 01\", \"counter_byte\": 2}",
                       "/ecus/0/periodic/0/counter_byte: beyond the data"},
                      {"{\"id\": 1, \"data\": \"00 01\", \"rpm_byte\": 1}",
                       "/ecus/0/periodic/0/rpm_byte: two bytes beyond the data"},
                      {"{\"id\": 1, \"colour\": 1}", "/ecus/0/periodic/0/colour: unknown field"},
                  });
    std::string many;
    for (size_t i = 0; i <= sim::kMaxPeriodicFrames; ++i)
        many += std::string(i ? ", " : "") + "{\"id\": 1}";
    EXPECT_FALSE(sim::parse_vehicle_json(EcuWith("periodic", many), &v, &error));
    EXPECT_EQ(error, "/ecus/0/periodic: at most 16 frames");
}

} // namespace

namespace {

TEST(VehicleFile, ServiceFaultsAreReadAndBadOnesRefused) {
    sim::VehicleConfig v;
    std::string error;
    ASSERT_TRUE(sim::parse_vehicle_json(
        EcuWith("faults",
                "{\"service\": \"0x22\", \"did\": \"0xF190\", \"nrc\": \"0x31\", \"count\": 2}, "
                "{\"service\": \"0x10\", \"sub_function\": 3, \"pending\": 4, \"delay_ms\": 20}, "
                "{\"service\": \"0x11\", \"no_answer\": true}"),
        &v, &error))
        << error;
    const std::vector<sim::ServiceFault>& f = v.ecus.at(0).faults;
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].did, 0xF190);
    EXPECT_EQ(f[0].sub_function, -1);
    EXPECT_EQ(f[0].nrc, 0x31);
    EXPECT_EQ(f[0].count, 2u);
    EXPECT_EQ(f[1].sub_function, 3);
    EXPECT_EQ(f[1].pending, 4u);
    EXPECT_EQ(f[1].delay_ms, 20u);
    EXPECT_EQ(f[1].count, 0u); // always
    EXPECT_TRUE(f[2].no_answer);

    ExpectRefused(
        "faults",
        {
            {"{\"nrc\": 17}", "/ecus/0/faults/0/service: missing field"},
            {"{\"service\": 34}", "/ecus/0/faults/0: one of nrc, pending, delay_ms and no_answer"},
            {"{\"service\": 34, \"nrc\": \"0x78\"}",
             "/ecus/0/faults/0/nrc: a final negative response code (not 0 or 0x78)"},
            {"{\"service\": 34, \"did\": 1, \"sub_function\": 1, \"nrc\": 17}",
             "/ecus/0/faults/0: a sub-function or a DID, not both"},
            {"{\"service\": 16, \"sub_function\": 128, \"nrc\": 17}",
             "/ecus/0/faults/0/sub_function: 128 is above 127"},
            {"{\"service\": 17, \"no_answer\": true, \"delay_ms\": 5}",
             "/ecus/0/faults/0: no_answer takes no nrc, pending or delay_ms"},
            {"{\"service\": 17, \"pending\": 1001}",
             "/ecus/0/faults/0/pending: 1001 is above 1000"},
            {"{\"service\": 17, \"nrc\": 17, \"when\": 1}", "/ecus/0/faults/0/when: unknown field"},
        });
}

} // namespace

namespace {

TEST(VehicleFile, SecurityLevelsAreOddSeedSubFunctionsFromThree) {
    sim::VehicleConfig v;
    std::string error;
    ASSERT_TRUE(sim::parse_vehicle_json(
        EcuWith("security_levels", "{\"level\": 3, \"constant\": \"0x11223344\"}"), &v, &error))
        << error;
    ASSERT_EQ(v.ecus.at(0).security_levels.size(), 1u);
    EXPECT_EQ(v.ecus[0].security_levels[0].level, 3);
    EXPECT_EQ(v.ecus[0].security_levels[0].constant, 0x11223344u);
    ExpectRefused(
        "security_levels",
        {
            {"{\"level\": 1, \"constant\": 5}",
             "/ecus/0/security_levels/0/level: an odd seed sub-function from 3 (level 1 is "
             "security_constant)"},
            {"{\"level\": 4, \"constant\": 5}",
             "/ecus/0/security_levels/0/level: an odd seed sub-function from 3 (level 1 is "
             "security_constant)"},
            {"{\"level\": 67, \"constant\": 5}", "/ecus/0/security_levels/0/level: 67 is above 65"},
            {"{\"level\": 3}", "/ecus/0/security_levels/0/constant: missing field"},
        });
}

} // namespace

namespace {

TEST(VehicleFile, IsoTpFaultsAreReadAndBadOnesRefused) {
    sim::VehicleConfig v;
    std::string error;
    ASSERT_TRUE(sim::parse_vehicle_json(
        EcuWith("isotp_faults", "{\"fc_wait\": 4, \"wait_ms\": 300, \"count\": 2}, "
                                "{\"fc_overflow\": true}, {\"fc_delay_ms\": 1500}, "
                                "{\"drop_cf\": 2}, {\"wrong_sn_cf\": 1, \"count\": 1}"),
        &v, &error))
        << error;
    using Kind = sim::IsoTpFault::Kind;
    const std::vector<sim::IsoTpFault>& f = v.ecus.at(0).isotp_faults;
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[0].kind, Kind::Wait);
    EXPECT_EQ(f[0].waits, 4u);
    EXPECT_EQ(f[0].wait_ms, 300u);
    EXPECT_EQ(f[0].count, 2u);
    EXPECT_EQ(f[1].kind, Kind::Overflow);
    EXPECT_EQ(f[1].count, 0u); // always
    EXPECT_EQ(f[2].kind, Kind::LateFlowControl);
    EXPECT_EQ(f[2].delay_ms, 1500u);
    EXPECT_EQ(f[3].kind, Kind::DropConsecutive);
    EXPECT_EQ(f[3].frame, 2u);
    EXPECT_EQ(f[4].kind, Kind::WrongSequence);
    EXPECT_EQ(f[4].frame, 1u);

    const char* one =
        "/ecus/0/isotp_faults/0: one of fc_wait, fc_overflow, fc_delay_ms, drop_cf and wrong_sn_cf";
    std::string many;
    for (size_t i = 0; i <= sim::kMaxIsoTpFaults; ++i)
        many += std::string(i ? ", " : "") + "{\"fc_overflow\": true}";
    ExpectRefused(
        "isotp_faults",
        {
            {"{}", one},
            {"{\"fc_overflow\": true, \"drop_cf\": 1}", one},
            {"{\"fc_wait\": 101}", "/ecus/0/isotp_faults/0/fc_wait: 101 is above 100"},
            {"{\"wait_ms\": 100, \"fc_overflow\": true}",
             "/ecus/0/isotp_faults/0/wait_ms: only with fc_wait"},
            {"{\"drop_cf\": 0}", "/ecus/0/isotp_faults/0/drop_cf: consecutive frames count from 1"},
            {"{\"fc_delay_ms\": 60001}",
             "/ecus/0/isotp_faults/0/fc_delay_ms: 60001 is above 60000"},
            {"{\"drop_cf\": 1, \"when\": 1}", "/ecus/0/isotp_faults/0/when: unknown field"},
            {many.c_str(), "/ecus/0/isotp_faults: at most 8 faults"},
        });
}

} // namespace

namespace {

TEST(VehicleFile, RoutinesAreReadAndBadOnesRefused) {
    sim::VehicleConfig v;
    std::string error;
    ASSERT_TRUE(sim::parse_vehicle_json(
        EcuWith("routines", "{\"id\": \"0x0203\", \"start\": \"00\", \"results\": \"01 02\"}, "
                            "{\"id\": 5, \"stop\": \"\"}"),
        &v, &error))
        << error;
    const std::vector<sim::Routine>& r = v.ecus.at(0).routines;
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].id, 0x0203);
    EXPECT_EQ(r[0].start, (sim::Bytes{0x00}));
    EXPECT_FALSE(r[0].has_stop);
    EXPECT_TRUE(r[0].has_results);
    EXPECT_EQ(r[0].results, (sim::Bytes{0x01, 0x02}));
    EXPECT_TRUE(r[1].start.empty());
    EXPECT_TRUE(r[1].has_stop);
    EXPECT_TRUE(r[1].stop.empty());
    const std::string long_record = "{\"id\": 1, \"start\": \"" + std::string(130, '0') + "\"}";
    ExpectRefused(
        "routines",
        {
            {"{\"start\": \"00\"}", "/ecus/0/routines/0/id: missing field"},
            {"{\"id\": \"0xFF00\"}",
             "/ecus/0/routines/0/id: the erase and dependency-check routines are built in"},
            {"{\"id\": 1}, {\"id\": 1}", "/ecus/0/routines/1/id: 0x1 is /ecus/0/routines/0/id too"},
            {"{\"id\": 1, \"stop\": \"0\"}",
             "/ecus/0/routines/0/stop: \"0\" is no hexadecimal bytes"},
            {long_record.c_str(), "/ecus/0/routines/0/start: at most 64 bytes"},
            {"{\"id\": 1, \"when\": 1}", "/ecus/0/routines/0/when: unknown field"},
        });
}

} // namespace

namespace {

TEST(VehicleFile, DidSessionsAndSecurityAreReadAndBadOnesRefused) {
    sim::VehicleConfig v;
    std::string error;
    ASSERT_TRUE(sim::parse_vehicle_json(
        EcuWith("dids",
                "{\"id\": 1, \"hex\": \"00\", \"writable\": true, \"read_sessions\": [1, 3], "
                "\"write_sessions\": [3], \"read_security\": 1, \"write_security\": 1}"),
        &v, &error))
        << error;
    const sim::DataIdentifier& d = v.ecus.at(0).dids.at(0);
    EXPECT_EQ(d.read_sessions, (std::vector<uint8_t>{1, 3}));
    EXPECT_EQ(d.write_sessions, (std::vector<uint8_t>{3}));
    EXPECT_EQ(d.read_security, 1);
    EXPECT_EQ(d.write_security, 1);
    ExpectRefused(
        "dids", {
                    {"{\"id\": 1, \"hex\": \"00\", \"read_sessions\": []}",
                     "/ecus/0/dids/0/read_sessions: 1 to 8 sessions"},
                    {"{\"id\": 1, \"hex\": \"00\", \"read_sessions\": [0]}",
                     "/ecus/0/dids/0/read_sessions/0: a session from 1"},
                    {"{\"id\": 1, \"hex\": \"00\", \"read_sessions\": [1, 2, 3, 4, 5, 6, 7, 8, 9]}",
                     "/ecus/0/dids/0/read_sessions: 1 to 8 sessions"},
                    {"{\"id\": 1, \"hex\": \"00\", \"write_sessions\": [3]}",
                     "/ecus/0/dids/0: write_sessions and write_security need \"writable\": true"},
                    {"{\"id\": 1, \"hex\": \"00\", \"read_security\": 3}",
                     "/ecus/0/dids/0/read_security: level 0x3 is not in security_levels"},
                    {"{\"id\": 1, \"hex\": \"00\", \"read_security\": 66}",
                     "/ecus/0/dids/0/read_security: 66 is above 65"},
                });
}

} // namespace

namespace {

TEST(VehicleFile, IoControlsAreReadAndBadOnesRefused) {
    sim::VehicleConfig v;
    std::string error;
    ASSERT_TRUE(sim::parse_vehicle_json(
        EcuWith("io_controls", "{\"id\": \"0x4A00\", \"hex\": \"10 20\", \"security\": 1}"), &v,
        &error))
        << error;
    ASSERT_EQ(v.ecus.at(0).io_controls.size(), 1u);
    EXPECT_EQ(v.ecus[0].io_controls[0].id, 0x4A00);
    EXPECT_EQ(v.ecus[0].io_controls[0].value, (sim::Bytes{0x10, 0x20}));
    EXPECT_EQ(v.ecus[0].io_controls[0].security, 1);
    ExpectRefused(
        "io_controls",
        {
            {"{\"id\": 1}", "/ecus/0/io_controls/0/hex: missing field"},
            {"{\"id\": 1, \"hex\": \"\"}", "/ecus/0/io_controls/0/hex: a value of 1 to 32 bytes"},
            {"{\"id\": 1, \"hex\": \"00\", \"security\": 5}",
             "/ecus/0/io_controls/0/security: level 0x5 is not in security_levels"},
            {"{\"id\": 1, \"hex\": \"00\"}, {\"id\": 1, \"hex\": \"01\"}",
             "/ecus/0/io_controls/1/id: 0x1 is /ecus/0/io_controls/0/id too"},
        });
}

} // namespace

namespace {

TEST(VehicleFile, MemoryRegionsAreReadAndBadOnesRefused) {
    sim::VehicleConfig v;
    std::string error;
    ASSERT_TRUE(sim::parse_vehicle_json(
        EcuWith("memory",
                "{\"start\": \"0x1000\", \"hex\": \"00 11 22\"}, {\"start\": \"0x1003\", "
                "\"length\": 16, \"writable\": true, \"read_sessions\": [3], \"write_sessions\": "
                "[2, 3], \"read_security\": 1, \"write_security\": 1}, {\"start\": \"0xFFFFFFFF\", "
                "\"length\": 1}"),
        &v, &error))
        << error;
    const std::vector<sim::MemoryRegion>& m = v.ecus.at(0).memory;
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].start, 0x1000u);
    EXPECT_EQ(m[0].data, (sim::Bytes{0x00, 0x11, 0x22}));
    EXPECT_FALSE(m[0].writable);
    EXPECT_TRUE(m[0].read_sessions.empty());
    EXPECT_EQ(m[0].read_security, 0);
    EXPECT_EQ(m[1].data, sim::Bytes(16, 0x00));
    EXPECT_TRUE(m[1].writable);
    EXPECT_EQ(m[1].read_sessions, (std::vector<uint8_t>{3}));
    EXPECT_EQ(m[1].write_sessions, (std::vector<uint8_t>{2, 3}));
    EXPECT_EQ(m[1].read_security, 1);
    EXPECT_EQ(m[1].write_security, 1);
    EXPECT_EQ(m[2].start, 0xFFFFFFFFu);
    // The built-in vehicle reads and writes no memory by address.
    for (const sim::EcuConfig& e : sim::default_vehicle_config().ecus)
        EXPECT_TRUE(e.memory.empty()) << e.name;

    std::string many;
    for (size_t i = 0; i <= sim::kMaxMemoryRegions; ++i)
        many +=
            std::string(i ? ", " : "") + "{\"start\": " + std::to_string(i) + ", \"length\": 1}";
    const char* size = "/ecus/0/memory/0: one of \"hex\" and \"length\" gives its size";
    ExpectRefused(
        "memory",
        {
            {"{\"hex\": \"00\"}", "/ecus/0/memory/0/start: missing field"},
            {"{\"start\": 1}", size},
            {"{\"start\": 1, \"hex\": \"00\", \"length\": 1}", size},
            {"{\"start\": 1, \"length\": 0}", "/ecus/0/memory/0: 1 to 1048576 bytes"},
            {"{\"start\": 1, \"hex\": \"\"}", "/ecus/0/memory/0: 1 to 1048576 bytes"},
            {"{\"start\": 1, \"length\": 1048577}",
             "/ecus/0/memory/0/length: 1048577 is above 1048576"},
            {"{\"start\": \"0xFFFFFFFF\", \"hex\": \"00 01\"}",
             "/ecus/0/memory/0: beyond address 0xFFFFFFFF"},
            {"{\"start\": \"0x100000000\", \"length\": 1}",
             "/ecus/0/memory/0/start: 4294967296 is above 4294967295"},
            {"{\"start\": 16, \"length\": 16}, {\"start\": 31, \"length\": 1}",
             "/ecus/0/memory/1: overlaps /ecus/0/memory/0"},
            {"{\"start\": 16, \"length\": 1}, {\"start\": 8, \"length\": 9}",
             "/ecus/0/memory/1: overlaps /ecus/0/memory/0"},
            {"{\"start\": 1, \"hex\": \"00\", \"write_security\": 1}",
             "/ecus/0/memory/0: write_sessions and write_security need \"writable\": true"},
            {"{\"start\": 1, \"hex\": \"00\", \"read_security\": 3}",
             "/ecus/0/memory/0/read_security: level 0x3 is not in security_levels"},
            {"{\"start\": 1, \"hex\": \"00\", \"writable\": true, \"write_sessions\": [0]}",
             "/ecus/0/memory/0/write_sessions/0: a session from 1"},
            {"{\"start\": 1, \"hex\": \"00\", \"when\": 1}",
             "/ecus/0/memory/0/when: unknown field"},
            {many.c_str(), "/ecus/0/memory: at most 16 regions"},
        });
}

// All regions are held for the run: 16 MiB for the whole vehicle, however many ECUs share it.
TEST(VehicleFile, TheVehiclesMemoryRegionsHaveOneBound) {
    auto ecu = [](int n, const std::string& regions) {
        return "{\"name\": \"e" + std::to_string(n) +
               "\", \"request_id\": " + std::to_string(2 * n + 1) +
               ", \"response_id\": " + std::to_string(2 * n + 2) +
               ", \"security_constant\": 3, \"memory\": [" + regions + "]}";
    };
    std::string mib; // 1 MiB regions, from address 0 in steps of 1 MiB
    for (int i = 0; i < 8; ++i)
        mib += std::string(i ? ", " : "") + "{\"start\": " + std::to_string(i << 20) +
               ", \"length\": 1048576}";
    const std::string full = ecu(0, mib) + ", " + ecu(1, mib);
    sim::VehicleConfig v;
    std::string error;
    EXPECT_TRUE(sim::parse_vehicle_json("{\"ecus\": [" + full + "]}", &v, &error)) << error;
    EXPECT_FALSE(sim::parse_vehicle_json(
        "{\"ecus\": [" + full + ", " + ecu(2, "{\"start\": 0, \"length\": 1}") + "]}", &v, &error));
    EXPECT_EQ(error, "/ecus/2/memory: the vehicle's regions hold more than 16777216 bytes");
}

} // namespace

namespace {

// The README's one example of every behaviour is the shipped example file, `--check` passes
// it, and it still has each behaviour.
TEST(VehicleFile, TheReadmeExampleIsTheExampleFileAndHasEveryBehaviour) {
    const std::string example = simtest::example_vehicle_text();
    EXPECT_NE(std::string(simtest::readme_text()).find("```json\n" + example + "```\n"),
              std::string::npos)
        << "README.md shows sim/vehicle/vehicle_example.json as it is";
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("vehicle_example_" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".json");
    std::ofstream(path, std::ios::binary) << example;
    sim::Options o;
    sim::Script s;
    const sim::CliResult r = sim::parse_cli({"--vehicle", path.string(), "--check"}, &o, &s);
    std::filesystem::remove(path);
    ASSERT_EQ(r.action, sim::CliAction::Run) << r.error;
    EXPECT_TRUE(r.check);
    ASSERT_FALSE(o.device.vehicle.config.ecus.empty());
    const sim::EcuConfig& e = o.device.vehicle.config.ecus[0];
    auto any_fault = [&](auto has) { return std::any_of(e.faults.begin(), e.faults.end(), has); };
    auto any_isotp = [&](sim::IsoTpFault::Kind k) {
        return std::any_of(e.isotp_faults.begin(), e.isotp_faults.end(),
                           [k](const sim::IsoTpFault& f) { return f.kind == k; });
    };
    auto any_did = [&](auto has) { return std::any_of(e.dids.begin(), e.dids.end(), has); };
    auto any_region = [&](auto has) { return std::any_of(e.memory.begin(), e.memory.end(), has); };
    using F = const sim::ServiceFault&;
    using D = const sim::DataIdentifier&;
    using M = const sim::MemoryRegion&;
    using Kind = sim::IsoTpFault::Kind;
    const struct {
        const char* what;
        bool there;
    } rows[] = {
        {"a negative answer", any_fault([](F f) { return f.nrc != 0 && f.pending == 0; })},
        {"response pending", any_fault([](F f) { return f.pending != 0 && f.nrc == 0; })},
        {"pending, then a refusal", any_fault([](F f) { return f.pending != 0 && f.nrc != 0; })},
        {"a delay", any_fault([](F f) { return f.delay_ms != 0; })},
        {"no answer", any_fault([](F f) { return f.no_answer; })},
        {"a fault for the next N", any_fault([](F f) { return f.count != 0; })},
        {"a fault always", any_fault([](F f) { return f.count == 0; })},
        {"flow control WAIT", any_isotp(Kind::Wait)},
        {"OVFLW", any_isotp(Kind::Overflow)},
        {"a late flow control", any_isotp(Kind::LateFlowControl)},
        {"a consecutive frame left out", any_isotp(Kind::DropConsecutive)},
        {"a wrong sequence number", any_isotp(Kind::WrongSequence)},
        {"a routine with stop and results",
         std::any_of(e.routines.begin(), e.routines.end(),
                     [](const sim::Routine& x) { return x.has_stop && x.has_results; })},
        {"a second security level", !e.security_levels.empty()},
        {"a DID read in its sessions", any_did([](D d) { return !d.read_sessions.empty(); })},
        {"a DID read with security", any_did([](D d) { return d.read_security != 0; })},
        {"a DID written in its sessions", any_did([](D d) { return !d.write_sessions.empty(); })},
        {"a DID written with security", any_did([](D d) { return d.write_security != 0; })},
        {"an output with security",
         std::any_of(e.io_controls.begin(), e.io_controls.end(),
                     [](const sim::IoControl& x) { return x.security != 0; })},
        {"a read-only region", any_region([](M m) { return !m.writable; })},
        {"a writable region", any_region([](M m) { return m.writable; })},
        {"a region of its sessions", any_region([](M m) { return !m.read_sessions.empty(); })},
        {"a region written with security", any_region([](M m) { return m.write_security != 0; })},
        {"an image to upload", e.memory_size != 0},
        {"a boot time", e.timings.boot_ms != 0},
        {"a frame with the engine speed",
         std::any_of(e.periodic.begin(), e.periodic.end(),
                     [](const sim::PeriodicFrame& p) { return p.rpm_byte >= 0; })},
        {"a frame with a counter",
         std::any_of(e.periodic.begin(), e.periodic.end(),
                     [](const sim::PeriodicFrame& p) { return p.counter_byte >= 0; })},
    };
    for (const auto& row : rows)
        EXPECT_TRUE(row.there) << row.what;
}

} // namespace
