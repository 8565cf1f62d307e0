// Which library "j2534 --device NAME" and the default load, and what "j2534 list" prints.
#include "tools/j2534_client/list_command.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace j2534client {
namespace {

RegisteredDevice Device(const char* name, const char* library, bool exists) {
    RegisteredDevice d;
    d.name = name;
    d.vendor = "Vendor";
    d.library = library;
    d.protocols = "CAN";
    d.libraryExists = exists;
    return d;
}

TEST(ClientDeviceChoice, NamedDefaultAndFallbackCases) {
    const RegisteredDevice ours = Device("TAV J2534", "/opt/ours.so", true);
    const RegisteredDevice other = Device("Other", "/opt/other.so", true);
    const RegisteredDevice gone = Device("Gone", "/opt/gone.so", false);
    struct Row {
        const char* what;
        std::vector<RegisteredDevice> devices;
        const char* name;
        bool ok;
        const char* path; // or the start of the error
    };
    const Row rows[] = {
        {"named", {ours, other}, "Other", true, "/opt/other.so"},
        {"named, not registered", {ours}, "Nobody", false, "no J2534 device named \"Nobody\""},
        {"named, library missing", {ours, gone}, "Gone", false, "the library of \"Gone\""},
        {"default: the only one", {other}, "", true, "/opt/other.so"},
        {"default: the only one whose library exists", {gone, other}, "", true, "/opt/other.so"},
        {"default: ours among several", {other, ours}, "", true, "/opt/ours.so"},
        {"default: several, none ours",
         {other, Device("Third", "/t.so", true)},
         "",
         true,
         "beside"},
        {"default: none registered", {}, "", true, "beside"},
        {"default: only a missing one", {gone}, "", true, "beside"},
    };
    for (const Row& r : rows) {
        std::string path, error;
        EXPECT_EQ(ChooseLibrary(r.devices, r.name, "beside", &path, &error), r.ok) << r.what;
        if (r.ok) {
            EXPECT_EQ(path, r.path) << r.what;
        } else {
            EXPECT_EQ(error.rfind(r.path, 0), 0u) << r.what << ": " << error;
        }
    }
}

std::string Printed(const std::vector<RegisteredDevice>& devices) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    RunList(devices, {"bad.json: not a JSON object"}, "~/.passthru/*.json", out, err);
    std::string text;
    for (std::FILE* f : {out, err}) {
        std::rewind(f);
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            text.append(buf, n);
        }
        std::fclose(f);
    }
    return text;
}

TEST(ClientList, PrintsEachDeviceAndMarksAMissingLibrary) {
    EXPECT_EQ(Printed({Device("TAV J2534", "/opt/ours.so", true), Device("Gone", "/g.so", false)}),
              "TAV J2534\n  vendor:    Vendor\n  library:   /opt/ours.so\n  protocols: CAN\n"
              "Gone\n  vendor:    Vendor\n  library:   /g.so (missing)\n  protocols: CAN\n"
              "j2534: bad.json: not a JSON object\n");
    EXPECT_EQ(Printed({}), "no J2534 device registered in ~/.passthru/*.json\n"
                           "j2534: bad.json: not a JSON object\n");
}

} // namespace
} // namespace j2534client
