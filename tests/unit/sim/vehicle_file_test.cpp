// The vehicle file: the shipped default, and bad files refused with where they are bad.
#include "sim/vehicle/vehicle_file.h"

#include <gtest/gtest.h>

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
