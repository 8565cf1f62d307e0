// PassThruReadMsgs through the exported function: records the simulated VCI sends.
#include "tests/e2e/messaging/messaging_fixture.h"

#include <algorithm>
#include <iterator>
#include <thread>

namespace apitest {
namespace {

class Read : public Messaging {
protected:
    void SendRx(std::vector<uint8_t> data, uint32_t channel = 1, uint32_t rxStatus = 0) {
        ASSERT_TRUE(
            vci_->send_rx(Key(channel, ISO15765), VMsg(Key(channel, ISO15765), data, rxStatus)));
    }
    // A read during which, afterMs into it, n records come (last data byte first, first + 1,
    // ...); *took is how long the read lasted.
    J2534_STATUS ReadWhileSent(PASSTHRU_MSG* msgs, J2534_U32* count, J2534_U32 timeout,
                               uint32_t afterMs, int n, uint8_t first, uint32_t* took) {
        std::thread during([&] {
            os::sleep_ms(afterMs);
            for (int i = 0; i < n; ++i) {
                SendRx({0x00, 0x00, 0x07, 0xE8, static_cast<uint8_t>(first + i)});
            }
        });
        const uint32_t start = os::tick_ms();
        const J2534_STATUS status = api_.ReadMsgs(channel_, msgs, count, timeout);
        *took = os::tick_ms() - start;
        during.join();
        return status;
    }
    // A sentinel in every element, so that a write beyond *pNumMsgs shows.
    static void Fill(PASSTHRU_MSG* msgs, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            std::memset(&msgs[i], 0xA5, sizeof(PASSTHRU_MSG));
        }
    }
};

TEST_F(Read, ResultsByTimeoutAndWhatIsPending) {
    struct Row {
        const char* what;
        int pendingBefore; // records sent before the read
        int sentDuring;    // records sent 50 ms into the read
        J2534_U32 timeout;
        J2534_STATUS expected;
        J2534_U32 stored;
        const char* lastError;
    };
    const Row rows[] = {
        {"Timeout 0, two of five pending", 2, 0, 0, STATUS_NOERROR, 2, nullptr},
        {"Timeout 0, nothing pending", 0, 0, 0, ERR_BUFFER_EMPTY, 0, "Error Not Define[16]"},
        {"Timeout 200, two of five arrive", 0, 2, 200, ERR_TIMEOUT, 2, "Error Not Define[9]"},
        {"Timeout 200, two of five pending", 2, 0, 200, ERR_TIMEOUT, 2, "Error Not Define[9]"},
        {"Timeout 200, nothing arrives", 0, 0, 200, ERR_BUFFER_EMPTY, 0, "Error Not Define[16]"},
        {"Timeout 200, five of five", 5, 0, 200, STATUS_NOERROR, 5, "Error Not Define[0]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (int i = 0; i < row.pendingBefore; ++i) {
            SendRx({0x00, 0x00, 0x07, 0xE8, static_cast<uint8_t>(i)});
        }
        LetRecordsArrive();
        PASSTHRU_MSG msgs[5];
        Fill(msgs, 5);
        J2534_U32 count = 5;
        uint32_t took = 0;
        EXPECT_EQ(ReadWhileSent(msgs, &count, row.timeout, 50, row.sentDuring, 0, &took),
                  row.expected);
        EXPECT_EQ(count, row.stored);
        EXPECT_LT(took, row.timeout + 1000u);
        if (row.lastError != nullptr) {
            EXPECT_EQ(LastErrorText(), row.lastError);
        }
        for (J2534_U32 i = 0; i < count; ++i) {
            EXPECT_EQ(msgs[i].ProtocolID, static_cast<J2534_U32>(ISO15765)) << "no channel byte";
            EXPECT_EQ(msgs[i].DataSize, 5u);
            EXPECT_EQ(msgs[i].Data[4], i);
            EXPECT_EQ(msgs[i].Timestamp, 1000u);
        }
        if (count == 0) {
            const PASSTHRU_MSG zero{};
            EXPECT_EQ(std::memcmp(&msgs[0], &zero, sizeof zero), 0) << "first element zeroed";
        }
        // Nothing is written beyond what was stored (and beyond the first when none was).
        const size_t untouched = count == 0 ? 1 : count;
        for (size_t i = untouched; i < 5; ++i) {
            EXPECT_EQ(msgs[i].ProtocolID, 0xA5A5A5A5u) << i;
        }
        // Nothing is left over for the next row.
        J2534_U32 one = 1;
        PASSTHRU_MSG rest;
        EXPECT_EQ(api_.ReadMsgs(channel_, &rest, &one, 0), ERR_BUFFER_EMPTY);
    }
}

TEST_F(Read, MarkerRecordsAreTakenButNotCounted) {
    PASSTHRU_MSG msgs[3];
    J2534_U32 count = 0;

    // N = 1, a marker and then, within the second wait, a message.
    ASSERT_TRUE(vci_->send_marker(Key(channel_, ISO15765)));
    LetRecordsArrive();
    std::thread later([&] {
        os::sleep_ms(100);
        SendRx({0x00, 0x00, 0x07, 0xE8, 0x41});
    });
    count = 1;
    EXPECT_EQ(api_.ReadMsgs(channel_, msgs, &count, 500), STATUS_NOERROR);
    later.join();
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(msgs[0].Data[4], 0x41);

    // N = 1, a marker and nothing after it.
    ASSERT_TRUE(vci_->send_marker(Key(channel_, ISO15765)));
    LetRecordsArrive();
    count = 1;
    EXPECT_EQ(api_.ReadMsgs(channel_, msgs, &count, 200), ERR_BUFFER_EMPTY);
    EXPECT_EQ(count, 0u);

    // N = 3: message, marker, message, message.
    SendRx({0x00, 0x00, 0x07, 0xE8, 0x01});
    ASSERT_TRUE(vci_->send_marker(Key(channel_, ISO15765)));
    SendRx({0x00, 0x00, 0x07, 0xE8, 0x02});
    SendRx({0x00, 0x00, 0x07, 0xE8, 0x03});
    LetRecordsArrive();
    count = 3;
    EXPECT_EQ(api_.ReadMsgs(channel_, msgs, &count, 200), STATUS_NOERROR);
    ASSERT_EQ(count, 3u);
    for (uint8_t i = 0; i < 3; ++i) {
        EXPECT_EQ(msgs[i].Data[4], i + 1);
        EXPECT_NE(msgs[i].Timestamp, 255u);
    }
}

TEST_F(Read, RecordsMovedAlongByAnEarlierReadComeFirstAndTheRestIsWaitedFor) {
    struct Row {
        const char* what;
        J2534_U32 timeout;
        int sentDuring; // records sent 300 ms into the read
        J2534_STATUS expected;
        J2534_U32 stored;
        uint32_t atLeastMs;
        uint32_t atMostMs;
    };
    const Row rows[] = {
        {"Timeout 1000, nothing more comes", 1000, 0, ERR_TIMEOUT, 4, 1000, 1800},
        {"Timeout 1000, two more come", 1000, 2, ERR_TIMEOUT, 6, 1000, 1800},
        {"Timeout 0xFFFFFFFF, the rest comes", 0xFFFFFFFFu, 4, STATUS_NOERROR, 8, 300, 1800},
        {"Timeout 0, no wait", 0, 0, STATUS_NOERROR, 4, 0, 500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Twelve records arrive; a read of eight moves all of them along into the library's
        // queue and keeps four there.
        for (uint8_t i = 0; i < 12; ++i) {
            SendRx({0x00, 0x00, 0x07, 0xE8, i});
        }
        LetRecordsArrive();
        PASSTHRU_MSG msgs[8];
        J2534_U32 count = 8;
        ASSERT_EQ(api_.ReadMsgs(channel_, msgs, &count, 200), STATUS_NOERROR);
        ASSERT_EQ(count, 8u);
        count = 8;
        uint32_t took = 0;
        EXPECT_EQ(ReadWhileSent(msgs, &count, row.timeout, 300, row.sentDuring, 12, &took),
                  row.expected);
        ASSERT_EQ(count, row.stored);
        for (J2534_U32 i = 0; i < count; ++i) {
            EXPECT_EQ(msgs[i].Data[4], 8 + i) << "in order, the held ones first";
        }
        EXPECT_GE(took + 20, row.atLeastMs) << "the read did not wait its Timeout";
        EXPECT_LE(took, row.atMostMs);
        J2534_U32 one = 1;
        PASSTHRU_MSG rest;
        EXPECT_EQ(api_.ReadMsgs(channel_, &rest, &one, 0), ERR_BUFFER_EMPTY) << "none left over";
    }
}

TEST_F(Read, MessagesReadWithExtraDataIndexAtTheirDataSizeAndIndicationsWithZero) {
    struct Row {
        const char* what;
        uint32_t rxStatus;
        uint32_t extra; // as the VCI sends it
        J2534_U32 read; // as the application reads it
    };
    const Row rows[] = {
        {"a message", 0, 0, 6},
        {"a loopback copy", TX_MSG_TYPE, 0, 6},
        {"extra data from byte 5", 0, 5, 5},
        {"an index beyond the data", 0, 7, 6},
        {"START_OF_MESSAGE", START_OF_MESSAGE, 0, 0},
        {"RX_BREAK", RX_BREAK, 0, 0},
        {"TX_DONE", TX_INDICATION, 0, 0},
    };
    const uint32_t key = Key(channel_, ISO15765);
    for (const Row& row : rows) {
        sim::VehicleMsg m = VMsg(key, {0x00, 0x00, 0x07, 0xE8, 0x01, 0x02}, row.rxStatus);
        m.extra_index = row.extra;
        ASSERT_TRUE(vci_->send_rx(key, m));
    }
    LetRecordsArrive();
    PASSTHRU_MSG msgs[std::size(rows)];
    J2534_U32 count = std::size(rows);
    ASSERT_EQ(api_.ReadMsgs(channel_, msgs, &count, 500), STATUS_NOERROR);
    ASSERT_EQ(count, std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_EQ(msgs[i].RxStatus, rows[i].rxStatus);
        EXPECT_EQ(msgs[i].DataSize, 6u);
        EXPECT_EQ(msgs[i].ExtraDataIndex, rows[i].read);
    }

    // The engine ECU's VIN, several frames long: the indication of its first frame, then the
    // message.
    ASSERT_NO_FATAL_FAILURE(AllowWritesTo(channel_, 0x7E0));
    PASSTHRU_MSG request = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x09, 0x02});
    J2534_U32 one = 1;
    ASSERT_EQ(api_.WriteMsgs(channel_, &request, &one, 0), STATUS_NOERROR);
    bool firstFrame = false;
    PASSTHRU_MSG got{};
    for (int i = 0; i < 5; ++i) {
        one = 1;
        ASSERT_EQ(api_.ReadMsgs(channel_, &got, &one, 2000), STATUS_NOERROR);
        if ((got.RxStatus & (START_OF_MESSAGE | RX_BREAK | TX_INDICATION)) == 0) {
            break;
        }
        firstFrame = firstFrame || (got.RxStatus & START_OF_MESSAGE) != 0;
        EXPECT_EQ(got.ExtraDataIndex, 0u) << "an indication";
    }
    EXPECT_TRUE(firstFrame);
    EXPECT_GT(got.DataSize, 20u);
    EXPECT_EQ(got.ExtraDataIndex, got.DataSize);
}

TEST_F(Read, ARecordOfAnotherChannelStaysQueuedForIt) {
    J2534_U32 second = 0;
    ASSERT_EQ(api_.Connect(deviceId_, ISO15765, 0, 500000, &second), STATUS_NOERROR);
    ASSERT_EQ(second, 2u);
    SendRx({0x00, 0x00, 0x07, 0xE8, 0x02}, 2);
    SendRx({0x00, 0x00, 0x07, 0xE8, 0x01}, 1);
    LetRecordsArrive();
    PASSTHRU_MSG msgs[2];
    J2534_U32 count = 2;
    EXPECT_EQ(api_.ReadMsgs(channel_, msgs, &count, 200), ERR_TIMEOUT);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(msgs[0].Data[4], 0x01);
    count = 2;
    EXPECT_EQ(api_.ReadMsgs(second, msgs, &count, 0), STATUS_NOERROR);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(msgs[0].Data[4], 0x02);
    EXPECT_EQ(msgs[0].ProtocolID, static_cast<J2534_U32>(ISO15765));
}

TEST_F(Read, AFullQueueDropsNewMessagesAndTheNextReadReportsItOnce) {
    // 65,536 records fill the channel's queue; the 500 after them are dropped. An answer
    // that comes behind them all still gets through.
    constexpr uint32_t kQueued = 65536;
    constexpr uint32_t kSent = kQueued + 500;
    const uint32_t key = Key(channel_, ISO15765);
    std::vector<sim::VehicleMsg> batch;
    for (uint32_t i = 0; i < kSent; ++i) {
        batch.push_back(VMsg(key, {0x00, 0x00, 0x07, 0xE8, static_cast<uint8_t>(i),
                                   static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i >> 16)}));
        if (batch.size() == 4096 || i + 1 == kSent) {
            ASSERT_TRUE(vci_->send_rx_all(key, batch));
            batch.clear();
        }
    }
    J2534_U32 mv = 0;
    ASSERT_EQ(api_.Ioctl(channel_, READ_VBATT, nullptr, &mv), STATUS_NOERROR);
    EXPECT_NE(mv, 0u);

    std::vector<PASSTHRU_MSG> msgs(1000);
    std::vector<J2534_STATUS> statuses;
    uint32_t next = 0;
    for (;;) {
        J2534_U32 count = static_cast<J2534_U32>(msgs.size());
        const J2534_STATUS st = api_.ReadMsgs(channel_, msgs.data(), &count, 0);
        if (count == 0) {
            EXPECT_EQ(st, ERR_BUFFER_EMPTY);
            break;
        }
        statuses.push_back(st);
        for (J2534_U32 i = 0; i < count; ++i, ++next) {
            const uint32_t n = static_cast<uint32_t>(msgs[i].Data[4]) |
                               (static_cast<uint32_t>(msgs[i].Data[5]) << 8) |
                               (static_cast<uint32_t>(msgs[i].Data[6]) << 16);
            ASSERT_EQ(n, next) << "kept in order, none missing";
        }
    }
    EXPECT_EQ(next, kQueued);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), ERR_BUFFER_OVERFLOW) << "the first read after the drops";
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), ERR_BUFFER_OVERFLOW), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), STATUS_NOERROR),
              static_cast<long>(statuses.size()) - 1);

    // With room again, nothing is dropped and nothing is reported.
    SendRx({0x00, 0x00, 0x07, 0xE8, 0x11});
    J2534_U32 count = 1;
    EXPECT_EQ(api_.ReadMsgs(channel_, msgs.data(), &count, 1000), STATUS_NOERROR);
    EXPECT_EQ(count, 1u);
}

TEST_F(Read, RecordsTooShortOrTooLongForAMessageAreDropped) {
    const uint32_t key = Key(channel_, ISO15765);
    auto record = [&](size_t length) {
        sim::Bytes r = sim::begin_message(sim::kFnRxMessage);
        r.resize(length, 0x5A);
        for (size_t i = 8; i < 12; ++i) {
            r[i] = 0;
        }
        r[12] = static_cast<uint8_t>(key);
        r[13] = static_cast<uint8_t>(key >> 8);
        r[14] = static_cast<uint8_t>(key >> 16);
        r[15] = static_cast<uint8_t>(key >> 24);
        return sim::finish_message(r);
    };
    ASSERT_TRUE(vci_->send_raw_message(record(35)));
    ASSERT_TRUE(vci_->send_raw_message(record(4165)));
    SendRx({0x00, 0x00, 0x07, 0xE8, 0x77});
    LetRecordsArrive();
    PASSTHRU_MSG msgs[3];
    std::memset(msgs, 0xA5, sizeof msgs);
    J2534_U32 count = 3;
    EXPECT_EQ(api_.ReadMsgs(channel_, msgs, &count, 200), ERR_TIMEOUT);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(msgs[0].DataSize, 5u);
    EXPECT_EQ(msgs[0].Data[4], 0x77);
    EXPECT_EQ(msgs[1].ProtocolID, 0xA5A5A5A5u);

    // The longest record that still fits one PASSTHRU_MSG is taken whole.
    sim::VehicleMsg full = VMsg(key, std::vector<uint8_t>(4128, 0x3C));
    ASSERT_TRUE(vci_->send_rx(key, full));
    LetRecordsArrive();
    count = 1;
    EXPECT_EQ(api_.ReadMsgs(channel_, msgs, &count, 200), STATUS_NOERROR);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(msgs[0].DataSize, 4128u);
    EXPECT_EQ(msgs[0].Data[4127], 0x3C);
}

TEST_F(Read, ArgumentsThatNameNoRecordOrChannel) {
    PASSTHRU_MSG msg;
    J2534_U32 count = 1;
    J2534_U32 none = 0;
    EXPECT_EQ(api_.ReadMsgs(11, &msg, &count, 0), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(api_.ReadMsgs(channel_, nullptr, &count, 0), ERR_NULL_PARAMETER);
    EXPECT_EQ(api_.ReadMsgs(channel_, &msg, nullptr, 0), ERR_NULL_PARAMETER);
    // Asking for none takes none: the pending message is still there afterwards.
    SendRx({0x00, 0x00, 0x07, 0xE8, 0x09});
    LetRecordsArrive();
    EXPECT_EQ(api_.ReadMsgs(channel_, nullptr, &none, 200), STATUS_NOERROR);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(api_.ReadMsgs(channel_, &msg, &count, 0), STATUS_NOERROR);
    EXPECT_EQ(count, 1u);
}

TEST_F(Read, LoopbackAndPeriodicMessagesAreRead) {
    // 0x7E5: no ECU answers there, so only the loopback copies come back.
    ASSERT_NO_FATAL_FAILURE(AllowWritesTo(channel_, 0x7E5));
    ASSERT_EQ(SetConfig(channel_, LOOPBACK, 1), STATUS_NOERROR);
    PASSTHRU_MSG msg = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE5, 0x3E, 0x00});
    J2534_U32 one = 1;
    ASSERT_EQ(api_.WriteMsgs(channel_, &msg, &one, 0), STATUS_NOERROR);
    // The TxDone (the CAN ID), then the copy.
    PASSTHRU_MSG got[4];
    J2534_U32 count = 2;
    ASSERT_EQ(api_.ReadMsgs(channel_, got, &count, 500), STATUS_NOERROR);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(got[0].RxStatus, static_cast<J2534_U32>(TX_MSG_TYPE | TX_INDICATION));
    EXPECT_EQ(got[0].DataSize, 4u);
    EXPECT_EQ(got[1].RxStatus & TX_MSG_TYPE, static_cast<J2534_U32>(TX_MSG_TYPE));
    EXPECT_EQ(got[1].DataSize, 6u);
    EXPECT_EQ(std::memcmp(got[1].Data, msg.Data, 6), 0);

    PASSTHRU_MSG periodic = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE5, 0x3E, 0x80});
    J2534_U32 msgId = 99;
    ASSERT_EQ(api_.StartPeriodicMsg(channel_, &periodic, &msgId, 20), STATUS_NOERROR);
    count = 4;
    EXPECT_EQ(api_.ReadMsgs(channel_, got, &count, 1000), STATUS_NOERROR);
    ASSERT_EQ(count, 4u);
    for (J2534_U32 i = 0; i < count; ++i) {
        // Each time: its TxDone, then its copy.
        EXPECT_EQ(got[i].DataSize, i % 2 == 0 ? 4u : 6u) << i;
        if (i % 2 == 1) {
            EXPECT_EQ(got[i].Data[5], 0x80) << i;
        }
    }
    EXPECT_EQ(api_.StopPeriodicMsg(channel_, msgId), STATUS_NOERROR);
}

} // namespace
} // namespace apitest
