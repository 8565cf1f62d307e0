// Linux registration files as J2534 hosts read them.
#include "tools/j2534_client/device_json.h"

#include <gtest/gtest.h>

namespace j2534client {
namespace {

TEST(ClientDeviceJson, ReadsNamesLibraryAndTheProtocolsFlaggedTrue) {
    RegisteredDevice d;
    std::string error;
    ASSERT_TRUE(ParseDeviceJson(R"({"NAME": "TAV J2534", "VENDOR": "Velmo",
        "FUNCTION_LIB": "/usr/lib/libTAVJPS32.so.1", "ISO14230": true, "CAN": true,
        "J1850VPW": false, "ISO15765": true, "ISO9141": 1, "SOMETHING": true})",
                                &d, &error))
        << error;
    EXPECT_EQ(d.name, "TAV J2534");
    EXPECT_EQ(d.vendor, "Velmo");
    EXPECT_EQ(d.library, "/usr/lib/libTAVJPS32.so.1");
    // A number is not a boolean, an unknown key no protocol; the order is the fixed one.
    EXPECT_EQ(d.protocols, "CAN,ISO15765,ISO14230");
}

TEST(ClientDeviceJson, RefusesWhatIsNoRegistration) {
    const struct {
        const char* text;
        const char* error;
    } rows[] = {
        {"", "not a JSON object"},
        {"{\"NAME\": \"x\"", "not a JSON object"},
        {"[1, 2]", "not a JSON object"},
        {"{\"NAME\": \"x\"}", "no FUNCTION_LIB"},
        {"{\"FUNCTION_LIB\": 5}", "no FUNCTION_LIB"},
        {"{\"FUNCTION_LIB\": \"\"}", "no FUNCTION_LIB"},
    };
    for (const auto& r : rows) {
        RegisteredDevice d;
        std::string error;
        EXPECT_FALSE(ParseDeviceJson(r.text, &d, &error)) << r.text;
        EXPECT_EQ(error, r.error) << r.text;
    }
}

} // namespace
} // namespace j2534client
