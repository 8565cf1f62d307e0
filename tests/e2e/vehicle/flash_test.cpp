// A whole download through the library: programming session, security, erase with response
// pending, request download, transfer in blocks, exit, dependency check, reset, and the
// software version DID that then carries the CRC-32 of the image in its old length.
#include "tests/e2e/vehicle/vehicle_fixture.h"

#include "sim/ecu/ecu_config.h"

#include <cstdio>
#include <random>

namespace apitest {
namespace {

class Flash : public VehicleTest {
protected:
    void SetUp() override {
        VehicleTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(Start());
        iso_ = Connect(ISO15765);
        ASSERT_NO_FATAL_FAILURE(FlowControl(iso_, 0x7E8, 0x7E0));
    }
    Bytes Ask(const Bytes& request) { return Uds(iso_, 0x7E0, 0x7E8, request); }
    void Unlock() {
        const Bytes seed = Ask({0x27, 0x01});
        ASSERT_EQ(seed.size(), 6u);
        const uint32_t s = (uint32_t{seed[2]} << 24) | (uint32_t{seed[3]} << 16) |
                           (uint32_t{seed[4]} << 8) | seed[5];
        const uint32_t k = sim::security_key(s, 0x1F2E3D4C);
        ASSERT_EQ(Ask({0x27, 0x02, static_cast<uint8_t>(k >> 24), static_cast<uint8_t>(k >> 16),
                       static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k)}),
                  (Bytes{0x67, 0x02}));
    }
    static Bytes RequestDownload(uint32_t size) {
        return {0x34,
                0x00,
                0x44,
                0,
                0,
                0,
                0,
                static_cast<uint8_t>(size >> 24),
                static_cast<uint8_t>(size >> 16),
                static_cast<uint8_t>(size >> 8),
                static_cast<uint8_t>(size)};
    }
    J2534_U32 iso_ = 0;
};

TEST_F(Flash, A64KiBImageIsWrittenAndTheVersionDidThenCarriesItsCrc) {
    Bytes image(64 * 1024);
    std::mt19937 rng(13);
    for (uint8_t& b : image)
        b = static_cast<uint8_t>(rng());

    ASSERT_EQ(Ask({0x10, 0x03}).at(0), 0x50);
    ASSERT_EQ(Ask({0x10, 0x02}), (Bytes{0x50, 0x02, 0x00, 0x32, 0x00, 0x0A}));
    EXPECT_EQ(Ask(RequestDownload(1024)), (Bytes{0x7F, 0x34, 0x33})) << "still locked";
    ASSERT_NO_FATAL_FAILURE(Unlock());
    EXPECT_EQ(Ask(RequestDownload(1024)), (Bytes{0x7F, 0x34, 0x22})) << "not erased";
    EXPECT_EQ(Ask({0x36, 0x01, 0x00}), (Bytes{0x7F, 0x36, 0x24})) << "no download";
    EXPECT_EQ(Ask({0x31, 0x01, 0xFF, 0x01}), (Bytes{0x7F, 0x31, 0x24})) << "nothing to check";

    // Erase: "pending" at once and every half P2* (50 ms here), done after 120 ms.
    EXPECT_EQ(Ask({0x31, 0x01, 0xFF, 0x00}), (Bytes{0x71, 0x01, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(pending_, 3);

    EXPECT_EQ(Ask(RequestDownload(4u << 20)), (Bytes{0x7F, 0x34, 0x31})) << "beyond the memory";
    const Bytes accepted = Ask(RequestDownload(static_cast<uint32_t>(image.size())));
    ASSERT_EQ(accepted.size(), 4u);
    ASSERT_EQ(accepted[0], 0x74);
    ASSERT_EQ(accepted[1], 0x20);
    const size_t block = ((size_t{accepted[2]} << 8) | accepted[3]) - 2;
    ASSERT_EQ(block, 4093u);
    EXPECT_EQ(Ask({0x37}), (Bytes{0x7F, 0x37, 0x24})) << "exit before the last byte";
    EXPECT_EQ(Ask({0x36, 0x05, 0x00}), (Bytes{0x7F, 0x36, 0x73})) << "wrong block counter";

    uint8_t counter = 1;
    for (size_t at = 0; at < image.size(); at += block, ++counter) {
        const size_t n = std::min(block, image.size() - at);
        Bytes request(2 + n);
        request[0] = 0x36;
        request[1] = counter;
        std::copy(image.begin() + static_cast<std::ptrdiff_t>(at),
                  image.begin() + static_cast<std::ptrdiff_t>(at + n), request.begin() + 2);
        ASSERT_EQ(Ask(request), (Bytes{0x76, counter})) << "block " << int{counter};
    }
    EXPECT_EQ(Ask({0x36, counter, 0x00}), (Bytes{0x7F, 0x36, 0x31})) << "beyond the size";
    EXPECT_EQ(Ask({0x37}), (Bytes{0x77}));
    EXPECT_EQ(Ask({0x31, 0x01, 0xFF, 0x01}), (Bytes{0x71, 0x01, 0xFF, 0x01, 0x00}));
    EXPECT_EQ(Ask({0x22, 0xF1, 0x95}), (Bytes{0x62, 0xF1, 0x95, 'S', 'W', '0', '1', '0', '0'}))
        << "the old software runs until the reset";
    EXPECT_EQ(Ask({0x11, 0x01}), (Bytes{0x51, 0x01}));
    // The DID keeps its length (six characters): the last six hexadecimal digits of the CRC.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", sim::crc32_ieee(image.data(), image.size()));
    Bytes version = {0x62, 0xF1, 0x95};
    version.insert(version.end(), crc + 2, crc + 8);
    EXPECT_EQ(Ask({0x22, 0xF1, 0x95}), version);
}

// The suppress-positive-response bit drops a positive answer, but not one owed after a
// response pending.
TEST_F(Flash, TheSuppressBitGivesWayToResponsePending) {
    ASSERT_EQ(Ask({0x10, 0x03}).at(0), 0x50);
    ASSERT_EQ(Ask({0x10, 0x02}).at(0), 0x50);
    ASSERT_NO_FATAL_FAILURE(Unlock());
    struct Row {
        const char* what;
        Bytes request, answer;
        int pending;
    };
    const Row rows[] = {
        {"TesterPresent, suppressed", {0x3E, 0x80}, {}, 0},
        {"erase, suppressed, after pending",
         {0x31, 0x81, 0xFF, 0x00},
         {0x71, 0x01, 0xFF, 0x00, 0x00},
         3},
        {"refusal, suppressed all the same", {0x31, 0x81, 0x12, 0x34}, {0x7F, 0x31, 0x31}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Uds(iso_, 0x7E0, 0x7E8, row.request, 0, 300), row.answer); // within S3
        EXPECT_EQ(pending_, row.pending);
    }
}

TEST(Crc32, IsTheIeeeChecksum) {
    const char* text = "123456789";
    EXPECT_EQ(sim::crc32_ieee(reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
    EXPECT_EQ(sim::crc32_ieee(nullptr, 0), 0u);
}

} // namespace
} // namespace apitest
