// The decoded lines of vcisim --verbose.
#include "sim/message/describe.h"
#include "sim_test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace simtest;

TEST(SimDescribe, CommandsAndAnswersAreDecoded) {
    sim::VehicleMsg rx;
    rx.rx_status = 1;
    rx.timestamp = 42;
    rx.data = {0x00, 0x00, 0x07, 0xE8, 0x41};
    Bytes truncated = Write(0x01000006, {0x01});
    truncated.resize(20); // the message header is cut short
    struct Case {
        Bytes msg;
        bool from_host;
        const char* text;
    };
    const Case cases[] = {
        {Command(sim::kFnFirmware), true, "0x0345 firmware-version"},
        {Connect(0x01000006, 500000), true, "0x1002 connect key=0x1000006 flags=0x0 baud=500000"},
        {Write(0x01000006, {0xAB, 0xCD}, 2), true,
         "0x1005 write remaining=2 proto=0x1000006 rx=0x0 tx=0x0 ts=0 data=[AB CD]"},
        {Ioctl(0x03), true, "0x100D ioctl id=0x3"},
        {sim::make_answer(sim::kFnIoctl, 0, U32s({3, 12600})), false,
         "0x100D ioctl answer status=0x0 ioctl=0x3 results=[38 31 00 00]"},
        {sim::make_answer(sim::kFnFirmware, 0x101), false,
         "0x0345 firmware-version answer firmware=0x101"},
        {sim::make_rx_record(0x02000005, rx), false,
         "0x1004 rx-message value=0x0 key=0x2000005 proto=0x2000005 rx=0x1 tx=0x0 ts=42 "
         "data=[00 00 07 E8 41]"},
        {truncated, true, "0x1005 write remaining=0 msg=(short: "},
        {Bytes{0x03, 0x00}, true, "short message: 03 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = sim::describe_message(c.msg.data(), c.msg.size(), c.from_host);
        EXPECT_EQ(0u, text.find(c.text)) << text;
    }
}

} // namespace
