// The waits of the library called from a GUI host's UI thread: with messages of the host
// queued for its own loop, every wait still lasts its time-out, no longer, and sleeps.
#include "tests/e2e/api/test_platform.h"
#include "tests/e2e/messaging/messaging_fixture.h"

#include <functional>

namespace apitest {
namespace {

using UiThread = Messaging;

TEST_F(UiThread, AWaitLastsItsTimeoutAndSleepsWhateverTheHostHasQueued) {
    BusyUiThread ui;
    ASSERT_EQ(ui.problem(), "");
    // 0x7E5: written through its flow-control filter, answered by nobody.
    ASSERT_NO_FATAL_FAILURE(AllowWritesTo(channel_, 0x7E5));
    PASSTHRU_MSG msg = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE5, 0x3E, 0x00});
    PASSTHRU_MSG got{};
    J2534_U32 count = 1;
    J2534_U32 mv = 0;
    struct Row {
        const char* what;
        uint16_t unanswered;
        uint32_t lasts; // ms
        J2534_STATUS expected;
        std::function<J2534_STATUS()> call;
    };
    const Row rows[] = {
        {"ReadMsgs, Timeout 2000", 0, 2000, ERR_BUFFER_EMPTY,
         [&] { return api_.ReadMsgs(channel_, &got, &count, 2000); }},
        {"WriteMsgs, answer wait 3000", kFnWrite, 3000, ERR_TIMEOUT,
         [&] { return api_.WriteMsgs(channel_, &msg, &count, 0); }},
        {"Ioctl READ_VBATT, answer wait 1000", kFnIoctl, 1000, ERR_FAILED,
         [&] { return api_.Ioctl(channel_, READ_VBATT, nullptr, &mv); }},
    };
    // The first write pauses 50 ms for its protocol: paid here, not inside a measured call.
    // Its TxDone is thrown away, so that the read finds nothing.
    ASSERT_EQ(api_.WriteMsgs(channel_, &msg, &count, 0), STATUS_NOERROR);
    ASSERT_EQ(api_.Ioctl(channel_, CLEAR_RX_BUFFER, nullptr, nullptr), STATUS_NOERROR);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.unanswered != 0) {
            vci_->script().no_answer(row.unanswered);
        }
        ui.TakeHostMessages();
        ui.QueueHostMessages();
        count = 1;
        const uint64_t cpuBefore = ProcessCpuMs();
        const uint32_t start = os::tick_ms();
        EXPECT_EQ(row.call(), row.expected);
        const uint32_t took = os::tick_ms() - start;
        const uint64_t cpu = ProcessCpuMs() - cpuBefore;
        EXPECT_GE(took + 20, row.lasts) << "the wait was cut short";
        EXPECT_LE(took, row.lasts + 300) << "the host's messages stretched the wait";
        EXPECT_LT(cpu * 10, took) << cpu << " ms of CPU in " << took << " ms: the wait spins";
        EXPECT_EQ(ui.TakeHostMessages(), BusyUiThread::HostMessages())
            << "the host's own messages stay queued for its loop";
        vci_->script().reset();
    }
}

} // namespace
} // namespace apitest
