// The bus as a tool developer watches it: a capture of a flash (pcapng and candump's log,
// tshark decoding the UDS services), a recorded vehicle replayed onto a raw CAN channel, and
// the client's monitor writing what it receives.
#include "sim/bus/candump.h"
#include "sim/bus/capture.h"
#include "sim/bus/replay.h"
#include "sim/vehicle/vehicle_file.h"
#include "tests/e2e/api/captured_output.h"
#include "tests/e2e/vehicle/vehicle_fixture.h"
#include "tools/j2534_client/diag_commands.h"
#include "tools/j2534_client/vehicle_commands.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace apitest {
namespace {

struct Seen {
    uint64_t ns = 0;
    sim::CanFrame frame;
    bool operator==(const Seen& o) const {
        return ns / 1000 == o.ns / 1000 && frame.id == o.frame.id &&
               frame.extended == o.frame.extended && frame.dlc == o.frame.dlc &&
               std::equal(frame.data, frame.data + frame.dlc, o.frame.data);
    }
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

uint32_t Le32(const std::string& b, size_t at) {
    auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])); };
    return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

// The frames of a pcapng file as we write it; empty with a failure when it is malformed.
std::vector<Seen> ReadPcapng(const std::string& path) {
    const std::string b = ReadAll(path);
    std::vector<Seen> out;
    size_t at = 0;
    while (at + 12 <= b.size()) {
        const uint32_t type = Le32(b, at), length = Le32(b, at + 4);
        if (length < 12 || length % 4 != 0 || at + length > b.size() ||
            Le32(b, at + length - 4) != length) {
            ADD_FAILURE() << "bad block at " << at;
            return {};
        }
        if (type == 6) {
            Seen s;
            s.ns = static_cast<uint64_t>(Le32(b, at + 12)) << 32 | Le32(b, at + 16);
            const size_t p = at + 28;
            const uint32_t id = static_cast<uint32_t>(static_cast<uint8_t>(b[p])) << 24 |
                                static_cast<uint32_t>(static_cast<uint8_t>(b[p + 1])) << 16 |
                                static_cast<uint32_t>(static_cast<uint8_t>(b[p + 2])) << 8 |
                                static_cast<uint8_t>(b[p + 3]);
            s.frame.extended = (id & 0x80000000u) != 0;
            s.frame.id = id & 0x1FFFFFFFu;
            s.frame.dlc = static_cast<uint8_t>(b[p + 4]);
            for (size_t i = 0; i < 8; ++i)
                s.frame.data[i] = static_cast<uint8_t>(b[p + 8 + i]);
            out.push_back(s);
        }
        at += length;
    }
    EXPECT_EQ(at, b.size()) << "a block cut short";
    return out;
}

std::vector<Seen> ReadLog(const std::string& path) {
    std::istringstream in(ReadAll(path));
    std::vector<Seen> out;
    std::string line, why;
    while (std::getline(in, line)) {
        Seen s;
        EXPECT_TRUE(sim::parse_candump_line(line, &s.frame, &s.ns, &why)) << line << ": " << why;
        out.push_back(s);
    }
    return out;
}

bool HaveTshark() {
#ifdef _WIN32
    return false; // a Linux program: the Windows tests do not run it
#else
    return std::system("command -v tshark >/dev/null 2>&1") == 0;
#endif
}

// What README.md tells a developer to run: the simulated ECUs' identifiers as ISO 15765,
// carrying UDS.
const char kTsharkDecode[] = "-o iso15765.can.ids:2015-2031 "
                             "-o iso15765.can.extended_ids:416940032-417005567 "
                             "-d iso15765.subdissector,uds";

class CaptureTest : public VehicleTest {
protected:
    std::string File(const char* name) const {
        return ::testing::TempDir() + vciName_ + "_" + name;
    }
    void TearDown() override {
        VehicleTest::TearDown();
        for (const std::string& f : files_)
            std::remove(f.c_str());
    }
    // Flashes a small image into the engine ECU with the client, captured into both files.
    void CaptureAFlash(const std::string& pcapng, const std::string& log) {
        files_ = {pcapng, log, File("image.bin")};
        sim::VehicleSettings v = FastVehicle();
        for (const std::string& path : {pcapng, log}) {
            std::string why;
            v.captures.push_back(sim::Capture::open(path, &why));
            ASSERT_TRUE(v.captures.back()) << why;
        }
        std::vector<char> image(3000);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<char>(i * 7);
        std::ofstream(files_[2], std::ios::binary).write(image.data(), 3000);
        ASSERT_NO_FATAL_FAILURE(Start(v, false));
        Output out, err;
        ASSERT_EQ(j2534client::RunFlash(api_, {"--ecu", "7E0", files_[2]}, out.file(), err.file()),
                  0)
            << out.Text() << err.Text();
        vci_.reset(); // the captures close with the vehicle
    }
    std::vector<std::string> files_;
};

TEST_F(CaptureTest, AFlashInPcapngAndInCandumpsLogHoldsTheSameFramesWithTheirTimes) {
    const std::string pcapng = File("flash.pcapng"), log = File("flash.log");
    ASSERT_NO_FATAL_FAILURE(CaptureAFlash(pcapng, log));
    const std::vector<Seen> a = ReadPcapng(pcapng);
    const std::vector<Seen> b = ReadLog(log);
    ASSERT_GT(a.size(), 400u); // 3000 bytes are some 430 consecutive frames
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_TRUE(a[i] == b[i]) << "frame " << i;
    // Tester and ECU both: the first request and its answer.
    EXPECT_EQ(0x7E0u, a[0].frame.id);
    EXPECT_EQ(0x10, a[0].frame.data[1]);
    EXPECT_EQ(0x7E8u, a[1].frame.id);
    EXPECT_EQ(0x50, a[1].frame.data[1]);
    for (size_t i = 1; i < a.size(); ++i)
        EXPECT_GE(a[i].ns, a[i - 1].ns) << "frame " << i;
}

TEST_F(CaptureTest, TsharkDecodesTheFlashsUdsServicesFromTheCapture) {
    if (!HaveTshark())
        GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
    const std::string pcapng = File("flash.pcapng"), log = File("flash.log");
    ASSERT_NO_FATAL_FAILURE(CaptureAFlash(pcapng, log));
    const std::string fields = File("fields.txt");
    files_.push_back(fields);
    const std::string command = std::string("tshark -r '") + pcapng + "' " + kTsharkDecode +
                                " -Y uds -T fields -e uds.sid > '" + fields + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::multiset<std::string> sids;
    std::istringstream in(ReadAll(fields));
    for (std::string line; std::getline(in, line);)
        sids.insert(line);
    // RequestDownload, TransferData (one block), RequestTransferExit: tshark names a positive
    // answer by its request's service, so each comes twice.
    for (const char* sid : {"0x34", "0x36", "0x37"})
        EXPECT_EQ(sids.count(sid), 2u) << sid << " in " << ReadAll(fields);
}

// A recording with both identifier lengths, a bad line and a CAN FD line between.
const char kRecording[] = "(1700000000.000000) can0 123#1122\n"
                          "(1700000000.004000) can0 18FEF100#0102030405060708\n"
                          "not a frame\n"
                          "(1700000000.010000) can0 124##1AABB\n"
                          "(1700000000.030000) can0 7E8#037F2231\n"
                          "(1700000000.080000) can0 456#\n";

struct Expected {
    uint32_t id;
    Bytes data;
    uint32_t offset_us;
};
const Expected kReplayed[] = {{0x123, {0x11, 0x22}, 0},
                              {0x18FEF100, {1, 2, 3, 4, 5, 6, 7, 8}, 4000},
                              {0x7E8, {0x03, 0x7F, 0x22, 0x31}, 30000},
                              {0x456, {}, 80000}};

TEST_F(CaptureTest, ARecordingReplaysOntoARawCanChannelForEveryNewHost) {
    std::istringstream in(kRecording);
    std::ostringstream report;
    sim::VehicleSettings v = FastVehicle();
    v.replay = std::make_shared<sim::Recording>(sim::read_recording(in, "car.log", &report));
    EXPECT_EQ("car.log:3: bad time stamp (skipped)\n"
              "car.log:4: CAN FD frame (skipped)\n",
              report.str());
    ASSERT_NO_FATAL_FAILURE(Start(v));
    for (int host = 0; host < 2; ++host) {
        SCOPED_TRACE(host);
        if (host == 1) {
            // A new host connection: the recording starts again from its first frame.
            ASSERT_EQ(api_.Close(deviceId_), STATUS_NOERROR);
            ASSERT_EQ(api_.Open(nullptr, &deviceId_), STATUS_NOERROR);
        }
        const J2534_U32 ch = Connect(CAN, CAN_ID_BOTH);
        ASSERT_NO_FATAL_FAILURE(PassAll(ch));
        const std::vector<PASSTHRU_MSG> got = ReadFor(ch, 400);
        ASSERT_EQ(got.size(), std::size(kReplayed));
        for (size_t i = 0; i < got.size(); ++i) {
            const Expected& e = kReplayed[i];
            EXPECT_EQ(IdOf(got[i]), e.id) << i;
            EXPECT_EQ(PayloadOf(got[i]), e.data) << i;
            EXPECT_EQ((got[i].RxStatus & CAN_29BIT_ID) != 0, e.id > 0x7FF) << i;
            const uint32_t offset = got[i].Timestamp - got[0].Timestamp;
            EXPECT_NEAR(static_cast<double>(offset), e.offset_us, 2000.0) << i;
        }
        ASSERT_EQ(api_.Disconnect(ch), STATUS_NOERROR);
    }
}

TEST_F(CaptureTest, MonitorCapturesWhatARawChannelReceives) {
    std::istringstream in(kRecording);
    sim::VehicleSettings v = FastVehicle();
    v.replay = std::make_shared<sim::Recording>(sim::read_recording(in, "car.log", nullptr));
    ASSERT_NO_FATAL_FAILURE(Start(v, false));
    const std::string log = File("monitor.log"), pcapng = File("monitor.pcapng");
    files_ = {log, pcapng};
    for (const std::string& path : {log, pcapng}) {
        SCOPED_TRACE(path);
        Output out, err;
        const std::atomic<bool> stop{false};
        ASSERT_EQ(j2534client::RunMonitor(api_, {"--capture", path, "--count", "4"}, stop,
                                          out.file(), err.file()),
                  0)
            << out.Text() << err.Text();
        const std::vector<Seen> seen = path == log ? ReadLog(path) : ReadPcapng(path);
        ASSERT_EQ(seen.size(), std::size(kReplayed));
        for (size_t i = 0; i < seen.size(); ++i) {
            const Expected& e = kReplayed[i];
            EXPECT_EQ(seen[i].frame.id, e.id) << i;
            EXPECT_EQ(seen[i].frame.extended, e.id > 0x7FF) << i;
            EXPECT_EQ(Bytes(seen[i].frame.data, seen[i].frame.data + seen[i].frame.dlc), e.data)
                << i;
            EXPECT_NEAR(static_cast<double>(seen[i].ns - seen[0].ns) / 1000.0, e.offset_us, 2000.0)
                << i;
        }
    }
    Output out, err;
    const std::atomic<bool> stop{false};
    EXPECT_EQ(j2534client::RunMonitor(api_, {"--protocol", "ISO15765", "--capture", log}, stop,
                                      out.file(), err.file()),
              2);
    EXPECT_NE(err.Text().find("--capture needs --protocol CAN"), std::string::npos) << err.Text();
}

// The README's living bus: a counter frame and the engine speed, beside the ECUs.
const char kLivingEngine[] = R"({"ecus": [{"name": "engine", "request_id": "0x7E0",
    "response_id": "0x7E8", "security_constant": "0x1F2E3D4C", "periodic": [
      {"id": "0x0C9", "period_ms": 20, "data": "00 00 00 00 00 00 00 00", "counter_byte": 7},
      {"id": "0x18FEF100", "extended": true, "period_ms": 50, "data": "FF FF FF 00 00 FF FF FF",
       "rpm_byte": 3}]}]})";

TEST_F(CaptureTest, EcusSendTheirPeriodicFramesUntalkedToAndTheBuiltInBusIsQuiet) {
    sim::VehicleSettings quiet = FastVehicle();
    sim::VehicleSettings living = FastVehicle();
    std::string error;
    ASSERT_TRUE(sim::parse_vehicle_json(kLivingEngine, &living.config, &error)) << error;
    living.engine_rpm = 2500;
    for (const auto* v : {&quiet, &living}) {
        SCOPED_TRACE(v == &quiet ? "built-in" : "living");
        ASSERT_NO_FATAL_FAILURE(Start(*v));
        const J2534_U32 ch = Connect(CAN, CAN_ID_BOTH);
        ASSERT_NO_FATAL_FAILURE(PassAll(ch));
        const std::vector<PASSTHRU_MSG> got = ReadFor(ch, 500);
        ASSERT_EQ(api_.Close(deviceId_), STATUS_NOERROR);
        open_ = false;
        Unload();
        vci_.reset();
        if (v == &quiet) {
            EXPECT_TRUE(got.empty()) << got.size() << " frames";
            continue;
        }
        std::vector<const PASSTHRU_MSG*> counter, rpm;
        for (const PASSTHRU_MSG& m : got)
            (IdOf(m) == 0x0C9 ? counter : rpm).push_back(&m);
        // About 25 and 10 in 500 ms.
        ASSERT_GE(counter.size(), 20u);
        ASSERT_GE(rpm.size(), 8u);
        for (size_t i = 1; i < counter.size(); ++i) {
            EXPECT_EQ(PayloadOf(*counter[i])[7],
                      static_cast<uint8_t>(PayloadOf(*counter[i - 1])[7] + 1))
                << i;
            EXPECT_NEAR(counter[i]->Timestamp - counter[i - 1]->Timestamp, 20000.0, 3000.0) << i;
        }
        for (const PASSTHRU_MSG* m : rpm) {
            EXPECT_EQ(IdOf(*m), 0x18FEF100u);
            EXPECT_NE(m->RxStatus & CAN_29BIT_ID, 0u);
            EXPECT_EQ(PayloadOf(*m), (Bytes{0xFF, 0xFF, 0xFF, 0x27, 0x10, 0xFF, 0xFF, 0xFF}));
        }
    }
}

} // namespace
} // namespace apitest
