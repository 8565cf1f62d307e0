// Capture files (pcapng, candump's log) and reading a recording back.
#include "sim/bus/candump.h"
#include "sim/bus/capture.h"
#include "sim/bus/replay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

sim::CanFrame Frame(uint32_t id, bool extended, std::vector<uint8_t> data) {
    sim::CanFrame f;
    f.id = id;
    f.extended = extended;
    f.dlc = static_cast<uint8_t>(data.size());
    for (size_t i = 0; i < data.size(); ++i)
        f.data[i] = data[i];
    return f;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 4; i-- > 0;)
        v = v << 8 | b[at + i];
    return v;
}

TEST(Candump, LinesRoundTripWithBothIdentifierLengths) {
    const uint64_t t = 1700000000123456000ull;
    const sim::CanFrame std11 = Frame(0x7E8, false, {0x03, 0x7F, 0x22, 0x31});
    const sim::CanFrame ext29 = Frame(0x18DAF110, true, {});
    EXPECT_EQ("(1700000000.123456) can0 7E8#037F2231\n", sim::candump_line(std11, t));
    EXPECT_EQ("(1700000000.123456) can0 18DAF110#\n", sim::candump_line(ext29, t));
    for (const sim::CanFrame& f : {std11, ext29}) {
        std::string line = sim::candump_line(f, t);
        line.pop_back();
        sim::CanFrame back;
        uint64_t back_t = 0;
        std::string why;
        ASSERT_TRUE(sim::parse_candump_line(line, &back, &back_t, &why)) << why;
        EXPECT_EQ(f.id, back.id);
        EXPECT_EQ(f.extended, back.extended);
        EXPECT_EQ(f.dlc, back.dlc);
        EXPECT_EQ(0, std::memcmp(f.data, back.data, f.dlc));
        EXPECT_EQ(t, back_t);
    }
}

TEST(Candump, LinesThatAreNoClassicDataFrameAreRefusedWithAReason) {
    const struct {
        const char* line;
        const char* why; // empty: accepted
    } rows[] = {
        {"(1.5) vcan0 123#DEADBEEF", ""},
        {"(0000000001.000001) can1 00000123#11 R", ""},
        {"(1.000000) can0 123#11\r", ""},
        {"(1.000000) can0 123##311223344", "CAN FD frame"},
        {"(1.000000) can0 123#R", "remote frame"},
        {"(1.000000) can0 12#11", "identifier of neither 3 nor 8 hex digits"},
        {"(1.000000) can0 800#11", "identifier out of range"},
        {"(1.000000) can0 20000000#11", "identifier out of range"},
        {"(1.000000) can0 12G#11", "identifier is not hexadecimal"},
        {"(1.000000) can0 123#112", "data is not 0 to 8 hex bytes"},
        {"(1.000000) can0 123#112233445566778899", "data is not 0 to 8 hex bytes"},
        {"(1.000000) can0 123#1Z", "data is not hexadecimal"},
        {"(1.x) can0 123#11", "bad time stamp"},
        {"1.0 can0 123#11", "bad time stamp"},
        {"(1.0) can0 12311", "no '#' in the frame"},
        {"(1.0) can0", "not \"(TIME) INTERFACE ID#DATA\""},
        {"(1.0) can0 123#11 X", "not \"(TIME) INTERFACE ID#DATA\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        sim::CanFrame f;
        uint64_t t = 0;
        std::string why;
        EXPECT_EQ(*row.why == '\0', sim::parse_candump_line(row.line, &f, &t, &why));
        EXPECT_EQ(row.why, why);
    }
}

TEST(Pcapng, FileStartsWithASectionAndASocketCanInterface) {
    const std::vector<uint8_t> b = sim::pcapng_start();
    ASSERT_EQ(28u + 32u, b.size());
    EXPECT_EQ(0x0A0D0D0Au, Le32(b, 0));
    EXPECT_EQ(28u, Le32(b, 4));
    EXPECT_EQ(0x1A2B3C4Du, Le32(b, 8));
    EXPECT_EQ(28u, Le32(b, 24));
    EXPECT_EQ(1u, Le32(b, 28));  // interface description
    EXPECT_EQ(32u, Le32(b, 32)); // its length, at both ends
    EXPECT_EQ(32u, Le32(b, 56));
    EXPECT_EQ(227u, Le32(b, 36) & 0xFFFF); // LINKTYPE_CAN_SOCKETCAN
    EXPECT_EQ(9u, Le32(b, 44) & 0xFFFF);   // if_tsresol: nanoseconds
    EXPECT_EQ(9u, b[48]);
}

TEST(Pcapng, FramesCarryTheirTimeAndABigEndianIdentifierWithThe29BitFlag) {
    const uint64_t t = 0x0123456789ABCDEFull;
    const struct {
        sim::CanFrame frame;
        std::vector<uint8_t> head; // identifier and length as SocketCAN has them
    } rows[] = {
        {Frame(0x7E0, false, {0x02, 0x10, 0x03}), {0x00, 0x00, 0x07, 0xE0, 3}},
        {Frame(0x18DA10F1, true, {1, 2, 3, 4, 5, 6, 7, 8}), {0x98, 0xDA, 0x10, 0xF1, 8}},
    };
    for (const auto& row : rows) {
        const std::vector<uint8_t> b = sim::pcapng_frame(row.frame, t);
        ASSERT_EQ(48u, b.size());
        EXPECT_EQ(6u, Le32(b, 0));
        EXPECT_EQ(48u, Le32(b, 4));
        EXPECT_EQ(48u, Le32(b, 44));
        EXPECT_EQ(0x01234567u, Le32(b, 12));
        EXPECT_EQ(0x89ABCDEFu, Le32(b, 16));
        EXPECT_EQ(16u, Le32(b, 20)); // captured
        EXPECT_EQ(16u, Le32(b, 24)); // original
        EXPECT_EQ(row.head, std::vector<uint8_t>(b.begin() + 28, b.begin() + 33));
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(i < row.frame.dlc ? row.frame.data[i] : 0, b[36 + i]) << i;
    }
}

TEST(Capture, AFileIsWholeAfterEveryFrameAndTheNameChoosesTheFormat) {
    const std::string dir = ::testing::TempDir();
    const sim::CanFrame f = Frame(0x7E8, false, {0x02, 0x50, 0x03});
    for (const char* name : {"capture_test.pcapng", "capture_test.log"}) {
        const std::string path = dir + name;
        std::string why;
        std::unique_ptr<sim::Capture> c = sim::Capture::open(path, &why);
        ASSERT_TRUE(c) << why;
        ASSERT_TRUE(c->write(f, 1000000000ull));
        // Still open: what a reader (or a killed process) leaves is there already.
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        if (c->format() == sim::Capture::Format::CandumpLog)
            EXPECT_EQ("(0000000001.000000) can0 7E8#025003\n", bytes);
        else
            EXPECT_EQ(60u + 48u, bytes.size());
        c.reset();
        std::remove(path.c_str());
    }
    std::string why;
    EXPECT_FALSE(sim::Capture::open(dir + "no/such/folder/x.pcapng", &why));
    EXPECT_NE(std::string::npos, why.find("cannot create")) << why;
}

TEST(Recording, BadLinesAreReportedWithTheirNumberAndTheRestKeepsItsTiming) {
    std::istringstream in("(100.000000) can0 7E0#0210\n"
                          "garbage\n"
                          "\n"
                          "(100.010000) can0 123##0112233\n"
                          "(100.025000) can0 18DAF110#62F190\n"
                          "(100.020000) can0 456#\n");
    std::ostringstream report;
    const sim::Recording r = sim::read_recording(in, "car.log", &report);
    EXPECT_EQ("car.log:2: not \"(TIME) INTERFACE ID#DATA\" (skipped)\n"
              "car.log:4: CAN FD frame (skipped)\n",
              report.str());
    ASSERT_EQ(3u, r.frames.size());
    EXPECT_EQ(0u, r.frames[0].offset_ns);
    EXPECT_EQ(25000000u, r.frames[1].offset_ns);
    EXPECT_TRUE(r.frames[1].frame.extended);
    EXPECT_EQ(25000000u, r.frames[2].offset_ns); // a step back counts as no time
}

TEST(Recording, AReplayPlaysOnceOrStartsOverAfterOneMeanInterval) {
    auto rec = std::make_shared<sim::Recording>();
    rec->frames = {{0, Frame(0x100, false, {1})},
                   {10000000, Frame(0x101, false, {2})},
                   {20000000, Frame(0x102, false, {3})}};
    for (bool loop : {false, true}) {
        rec->loop = loop;
        sim::Replay play(rec);
        EXPECT_EQ(UINT64_MAX, play.next_ns());
        play.start(5000);
        std::vector<uint64_t> times;
        std::vector<uint32_t> ids;
        for (int i = 0; i < 4 && play.playing(); ++i) {
            times.push_back(play.next_ns());
            const sim::Recording::Frame f = play.take();
            EXPECT_EQ(times.back(), f.offset_ns);
            ids.push_back(f.frame.id);
        }
        if (loop) {
            EXPECT_EQ((std::vector<uint64_t>{5000, 10005000, 20005000, 30005000}), times);
            EXPECT_EQ((std::vector<uint32_t>{0x100, 0x101, 0x102, 0x100}), ids);
        } else {
            EXPECT_EQ((std::vector<uint64_t>{5000, 10005000, 20005000}), times);
            EXPECT_FALSE(play.playing());
        }
    }
}

} // namespace
