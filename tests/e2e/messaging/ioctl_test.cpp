// PassThruIoctl against the simulated VCI: the commands, the results written back, the
// controls answered in the library and the clean-up after the clearing controls.
#include "core/ioctl_records.h"
#include "core/protocol_info.h"
#include "tests/e2e/messaging/messaging_fixture.h"

namespace apitest {
namespace {

using Ioctl = Messaging;

TEST_F(Ioctl, ConfigurationGoesToTheVciAsOneCommand) {
    SCONFIG set[2] = {{LOOPBACK, 1}, {DATA_RATE, 250000}};
    SCONFIG_LIST setList{2, set};
    ASSERT_EQ(api_.Ioctl(channel_, SET_CONFIG, &setList, nullptr), STATUS_NOERROR);
    const std::vector<sim::Bytes> sent = CommandsOf(kFnIoctl);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (sim::Bytes{0x20, 0x00, 0x0D, 0x10, 0x00, 0x00, 0xA9, 0x01, 0x02, 0x00, 0x00,
                                   0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00,
                                   0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x90, 0xD0, 0x03, 0x00}));

    SCONFIG get[2] = {{DATA_RATE, 0}, {LOOPBACK, 7}};
    SCONFIG_LIST getList{2, get};
    ASSERT_EQ(api_.Ioctl(channel_, GET_CONFIG, &getList, nullptr), STATUS_NOERROR);
    EXPECT_EQ(getList.NumOfParams, 2u);
    EXPECT_EQ(get[0].Value, 250000u);
    EXPECT_EQ(get[1].Value, 1u);

    // A value the VCI refuses: its status is the result.
    SCONFIG bad{LOOPBACK, 5};
    SCONFIG_LIST badList{1, &bad};
    EXPECT_EQ(api_.Ioctl(channel_, SET_CONFIG, &badList, nullptr), ERR_INVALID_IOCTL_VALUE);
}

TEST_F(Ioctl, AGetConfigWithNoEntriesIsSentAndComesBackEmpty) {
    SCONFIG_LIST list{0, nullptr};
    EXPECT_EQ(api_.Ioctl(channel_, GET_CONFIG, &list, nullptr), ERR_BUFFER_EMPTY);
    EXPECT_EQ(LastErrorText(), "Error Not Define[16]");
    const std::vector<sim::Bytes> sent = CommandsOf(kFnIoctl);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 16u);
}

TEST_F(Ioctl, UnknownControlsAreRefusedWithoutTraffic) {
    for (J2534_U32 id : {0x06u, 0x11002u, 0x800Eu, 0x11009u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(api_.Ioctl(channel_, id, nullptr, nullptr), ERR_INVALID_IOCTL_ID);
        EXPECT_EQ(LastErrorText(), "Error Not Define[0]");
    }
    EXPECT_TRUE(vci_->commands().empty());
}

TEST_F(Ioctl, ProtocolInfoComesFromTheCapabilityTable) {
    constexpr J2534_U32 kCallerValue = 0x5555;
    auto query = [&](J2534_U32 protocol, std::vector<SPARAM>* params) {
        SPARAM_LIST list{static_cast<J2534_U32>(params->size()), params->data()};
        return api_.Ioctl(channel_, GET_PROTOCOL_INFO, &protocol, &list);
    };
    const std::vector<J2534_U32> asked = {MAX_RX_BUFFER_SIZE,      MAX_PASS_FILTER,
                                          MAX_FLOW_CONTROL_FILTER, CAN_MIXED_FORMAT_SUPPORTED,
                                          RESOURCE_GROUP,          TIMESTAMP_RESOLUTION,
                                          L_LINE_SUPPORTED,        0x14};
    auto fresh = [&] {
        std::vector<SPARAM> params;
        for (J2534_U32 p : asked) {
            params.push_back({p, kCallerValue, kCallerValue});
        }
        return params;
    };
    struct Expect {
        J2534_U32 value, supported;
    };
    const Expect k = {kCallerValue, kCallerValue};
    struct Row {
        J2534_U32 protocol;
        std::vector<Expect> expected; // in the order of `asked`
    };
    const Row rows[] = {
        {ISO15765,
         {{4096, 1},
          k,
          {10, kCallerValue},
          {kCallerValue, 1},
          {8, kCallerValue},
          {1, kCallerValue},
          k,
          k}},
        {0xC002, {{4096, 1}, k, k, k, {0, kCallerValue}, {1, kCallerValue}, k, k}},
        {ISO9141,
         {{4096, 1}, {10, 1}, k, k, {3, kCallerValue}, {1, kCallerValue}, {kCallerValue, 1}, k}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.protocol);
        std::vector<SPARAM> params = fresh();
        ASSERT_EQ(query(row.protocol, &params), STATUS_NOERROR);
        EXPECT_EQ(LastErrorText(), "Error Not Define[0]");
        for (size_t i = 0; i < asked.size(); ++i) {
            EXPECT_EQ(params[i].Parameter, asked[i]);
            EXPECT_EQ(params[i].Value, row.expected[i].value) << "parameter " << asked[i];
            EXPECT_EQ(params[i].Supported, row.expected[i].supported) << "parameter " << asked[i];
        }
    }
    std::vector<SPARAM> none;
    EXPECT_EQ(query(ISO15765, &none), ERR_BUFFER_EMPTY);
    EXPECT_EQ(LastErrorText(), "Error Not Define[16]");
    EXPECT_TRUE(vci_->commands().empty()) << "answered in the library";
}

TEST_F(Ioctl, VoltagesComeBackAlsoOnChannelZero) {
    J2534_U32 mv = 0;
    EXPECT_EQ(api_.Ioctl(0, READ_VBATT, nullptr, &mv), STATUS_NOERROR);
    EXPECT_EQ(mv, 12600u);
    EXPECT_EQ(api_.Ioctl(channel_, READ_VBATT, nullptr, nullptr), STATUS_NOERROR);
    ASSERT_EQ(api_.SetProgrammingVoltage(deviceId_, 15, 18000), STATUS_NOERROR);
    EXPECT_EQ(api_.Ioctl(channel_, READ_PROG_VOLTAGE, nullptr, &mv), STATUS_NOERROR);
    EXPECT_EQ(mv, 18000u);
    const std::vector<sim::Bytes> sent = CommandsOf(kFnIoctl);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0],
              (sim::Bytes{0x0C, 0x00, 0x0D, 0x10, 0x00, 0x00, 0x2C, 0x00, 0x03, 0x00, 0x00, 0x00}));
}

TEST_F(Ioctl, ALateAnswerIsDrainedByTheNextControlAndWritesOnlyItsOwnRecords) {
    // A READ_VBATT whose answer comes after its 1 s wait ran out.
    vci_->script().answer_delay_ms(kFnIoctl, 1500);
    J2534_U32 mv = 0;
    EXPECT_EQ(api_.Ioctl(channel_, READ_VBATT, nullptr, &mv), ERR_FAILED);
    EXPECT_EQ(LastErrorText(), "Read Data From Vci Error");
    EXPECT_EQ(mv, 0u);
    vci_->script().answer_delay_ms(kFnIoctl, 0);
    os::sleep_ms(800); // the late answer is in
    SCONFIG get{DATA_RATE, 0};
    SCONFIG_LIST list{1, &get};
    EXPECT_EQ(api_.Ioctl(channel_, GET_CONFIG, &list, nullptr), STATUS_NOERROR);
    EXPECT_EQ(list.NumOfParams, 1u);
    EXPECT_EQ(get.Parameter, static_cast<J2534_U32>(DATA_RATE));
    EXPECT_EQ(get.Value, 500000u);

    // Both were taken: a control whose answer does not come finds none left over.
    vci_->script().no_answer(kFnIoctl);
    EXPECT_EQ(api_.Ioctl(channel_, READ_VBATT, nullptr, &mv), ERR_FAILED);
    EXPECT_EQ(mv, 0u);
    vci_->script().no_answer(kFnIoctl, false);

    // A late GET_DEVICE_INFO answer (three words per entry) taken by a READ_VBATT, whose
    // pOutput holds one word: only the READ_VBATT's own value lands there.
    vci_->script().answer_delay_ms(kFnIoctl, 2500);
    SPARAM param{1, 0, 0};
    SPARAM_LIST info{1, &param};
    EXPECT_EQ(api_.Ioctl(channel_, GET_DEVICE_INFO, nullptr, &info), ERR_FAILED);
    vci_->script().answer_delay_ms(kFnIoctl, 0);
    os::sleep_ms(800);
    struct {
        J2534_U32 mv;
        J2534_U32 after[3];
    } out = {0, {0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u}};
    EXPECT_EQ(api_.Ioctl(channel_, READ_VBATT, nullptr, &out.mv), STATUS_NOERROR);
    EXPECT_EQ(out.mv, 12600u);
    for (J2534_U32 word : out.after) {
        EXPECT_EQ(word, 0xA5A5A5A5u);
    }
}

TEST_F(Ioctl, KLineInitialisationsBringTheirAnswersBack) {
    J2534_U32 kline = 0;
    ASSERT_EQ(api_.Connect(deviceId_, ISO14230, 0, 10400, &kline), STATUS_NOERROR);
    vci_->clear_commands();

    PASSTHRU_MSG request = Msg(ISO14230, {0xC1, 0x33, 0xF1, 0x81, 0x66});
    PASSTHRU_MSG response;
    std::memset(&response, 0xA5, sizeof response);
    ASSERT_EQ(api_.Ioctl(kline, FAST_INIT, &request, &response), STATUS_NOERROR);
    const std::vector<sim::Bytes> sent = CommandsOf(kFnIoctl);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 41u);
    EXPECT_EQ(U16At(sent[0], 0), 41u);
    EXPECT_EQ(U32At(sent[0], 8), static_cast<uint32_t>(FAST_INIT));
    EXPECT_EQ(U32At(sent[0], 12), Key(kline, ISO14230));
    EXPECT_EQ(response.ProtocolID, static_cast<J2534_U32>(ISO14230)) << "channel byte cleared";
    ASSERT_EQ(response.DataSize, 6u);
    EXPECT_EQ(response.ExtraDataIndex, 6u) << "a response carries no extra data";
    EXPECT_EQ(response.Data[0], 0x83);
    EXPECT_EQ(response.Data[3], 0xC1);
    EXPECT_EQ(response.Data[6], 0) << "the rest of the record is clean";
    EXPECT_EQ(request.ProtocolID, static_cast<J2534_U32>(ISO14230));

    // The key bytes, into no more bytes than the caller gave; a NumOfBytes of 0 is room for
    // the two key bytes, as applications pass it.
    uint8_t address = 0x33;
    SBYTE_ARRAY in{1, &address};
    struct Row {
        J2534_U32 room;
        J2534_STATUS expected;
        J2534_U32 written;
    };
    for (const Row& row : {Row{4, STATUS_NOERROR, 2}, Row{2, STATUS_NOERROR, 2},
                           Row{1, ERR_BUFFER_OVERFLOW, 1}, Row{0, STATUS_NOERROR, 2}}) {
        SCOPED_TRACE(row.room);
        uint8_t keys[4] = {0xA5, 0xA5, 0xA5, 0xA5};
        SBYTE_ARRAY out{row.room, keys};
        EXPECT_EQ(api_.Ioctl(kline, FIVE_BAUD_INIT, &in, &out), row.expected);
        EXPECT_EQ(out.NumOfBytes, row.written);
        const uint8_t expected[4] = {0xE9, 0x8F, 0xA5, 0xA5};
        for (J2534_U32 i = 0; i < 4; ++i) {
            EXPECT_EQ(keys[i], i < row.written ? expected[i] : 0xA5) << i;
        }
    }
    // Nobody at another address: the VCI's status is the result, with an empty key block.
    uint8_t nobody = 0x10;
    SBYTE_ARRAY none{1, &nobody};
    uint8_t keys[2] = {};
    SBYTE_ARRAY out{2, keys};
    EXPECT_EQ(api_.Ioctl(kline, FIVE_BAUD_INIT, &none, &out), ERR_TIMEOUT);
    EXPECT_EQ(out.NumOfBytes, 0u);

    // Only this control reads a NumOfBytes of 0 so: the maker's byte blocks keep it as their
    // room.
    uint8_t echo[2] = {0xA5, 0xA5};
    SBYTE_ARRAY echoed{0, echo};
    EXPECT_EQ(api_.Ioctl(kline, kIoctlMakerBytesA, &in, &echoed), ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(echoed.NumOfBytes, 0u);
    EXPECT_EQ(echo[0], 0xA5);
    // No room at all for the key bytes is refused before anything goes out.
    vci_->clear_commands();
    SBYTE_ARRAY nowhere{0, nullptr};
    EXPECT_EQ(api_.Ioctl(kline, FIVE_BAUD_INIT, &in, &nowhere), ERR_NULL_PARAMETER);
    EXPECT_TRUE(CommandsOf(kFnIoctl).empty());
}

TEST_F(Ioctl, RequestsTheCommandCannotHoldOrRecordsThatAreMissingAreRefused) {
    std::vector<SCONFIG> many(562, SCONFIG{DATA_RATE, 0});
    SCONFIG_LIST tooMany{562, many.data()};
    SCONFIG_LIST noEntries{2, nullptr};
    std::vector<uint8_t> bytes(4493, 0x11);
    SBYTE_ARRAY tooLong{4493, bytes.data()};
    SBYTE_ARRAY fits{4492, bytes.data()};
    uint8_t out[4] = {};
    SBYTE_ARRAY outBytes{4, out};
    PASSTHRU_MSG big = Msg(ISO15765, {0x01});
    big.DataSize = 4129;
    std::vector<SPARAM> params(375, SPARAM{1, 0, 0});
    SPARAM_LIST tooManyParams{375, params.data()};
    struct Row {
        const char* what;
        J2534_U32 id;
        void* in;
        void* out;
        J2534_STATUS expected;
    };
    const Row rows[] = {
        {"562 pairs", SET_CONFIG, &tooMany, nullptr, ERR_INVALID_MSG},
        {"pairs without entries", GET_CONFIG, &noEntries, nullptr, ERR_NULL_PARAMETER},
        {"no config list", GET_CONFIG, nullptr, nullptr, ERR_NULL_PARAMETER},
        {"4493 bytes", kIoctlMakerBytesA, &tooLong, &outBytes, ERR_INVALID_MSG},
        {"bytes without an answer record", kIoctlMakerBytesB, &fits, nullptr, ERR_NULL_PARAMETER},
        {"no address", FIVE_BAUD_INIT, nullptr, &outBytes, ERR_NULL_PARAMETER},
        {"fast init DataSize 4129", FAST_INIT, &big, nullptr, ERR_INVALID_MSG},
        {"375 triples", GET_DEVICE_INFO, nullptr, &tooManyParams, ERR_INVALID_MSG},
        {"no device info list", GET_DEVICE_INFO, nullptr, nullptr, ERR_NULL_PARAMETER},
        {"no protocol", GET_PROTOCOL_INFO, nullptr, &tooManyParams, ERR_NULL_PARAMETER},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(api_.Ioctl(channel_, row.id, row.in, row.out), row.expected) << row.what;
    }
    EXPECT_TRUE(vci_->commands().empty());

    // The largest byte block goes, and its echo comes back into no more than the caller gave.
    EXPECT_EQ(api_.Ioctl(channel_, kIoctlMakerBytesA, &fits, &outBytes), ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(outBytes.NumOfBytes, 4u);
    EXPECT_EQ(out[3], 0x11);
    const std::vector<sim::Bytes> sent = CommandsOf(kFnIoctl);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 4508u);
}

TEST_F(Ioctl, ClearingControlsFreeTheLibrarysOwnBookkeeping) {
    J2534_U32 id = 99;
    PASSTHRU_MSG mask = Msg(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
    PASSTHRU_MSG periodic = Msg(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x3E, 0x80});
    // Each flow-control filter of a channel has identifiers of its own.
    auto filter = [&](uint8_t ecu) {
        PASSTHRU_MSG pattern = Msg(ISO15765, {0x00, 0x00, 0x07, static_cast<uint8_t>(0xE8 + ecu)});
        PASSTHRU_MSG flow = Msg(ISO15765, {0x00, 0x00, 0x07, static_cast<uint8_t>(0xE0 + ecu)});
        return api_.StartMsgFilter(channel_, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &id);
    };
    for (uint8_t i = 0; i < 3; ++i) {
        ASSERT_EQ(filter(i), STATUS_NOERROR);
        ASSERT_EQ(api_.StartPeriodicMsg(channel_, &periodic, &id, 5000), STATUS_NOERROR);
    }
    ASSERT_EQ(api_.Ioctl(channel_, CLEAR_MSG_FILTERS, nullptr, nullptr), STATUS_NOERROR);
    ASSERT_EQ(filter(0), STATUS_NOERROR);
    EXPECT_EQ(id, 0u);
    ASSERT_EQ(api_.StartPeriodicMsg(channel_, &periodic, &id, 5000), STATUS_NOERROR);
    EXPECT_EQ(id, 3u) << "periodic IDs are untouched by the filter clean-up";
    ASSERT_EQ(api_.Ioctl(channel_, CLEAR_PERIODIC_MSGS, nullptr, nullptr), STATUS_NOERROR);
    ASSERT_EQ(api_.StartPeriodicMsg(channel_, &periodic, &id, 5000), STATUS_NOERROR);
    EXPECT_EQ(id, 0u);

    // Received messages of the channel that wait in the library are discarded.
    ASSERT_TRUE(vci_->send_rx(Key(channel_, ISO15765),
                              VMsg(Key(channel_, ISO15765), {0x00, 0x00, 0x07, 0xE8, 0x01})));
    LetRecordsArrive();
    ASSERT_EQ(api_.Ioctl(channel_, CLEAR_RX_BUFFER, nullptr, nullptr), STATUS_NOERROR);
    PASSTHRU_MSG msg;
    J2534_U32 count = 1;
    EXPECT_EQ(api_.ReadMsgs(channel_, &msg, &count, 0), ERR_BUFFER_EMPTY);

    // The controls without data are one 12-byte command each (an ISO 15765 channel has no
    // functional lookup table: the VCI refuses that one).
    vci_->clear_commands();
    for (J2534_U32 control : {static_cast<J2534_U32>(CLEAR_TX_BUFFER),
                              static_cast<J2534_U32>(CLEAR_FUNCT_MSG_LOOKUP_TABLE), 0x11000u,
                              0x11001u, 0x11003u, 0x11004u, 0x11007u, 0x11008u}) {
        EXPECT_EQ(api_.Ioctl(channel_, control, nullptr, nullptr),
                  control == CLEAR_FUNCT_MSG_LOOKUP_TABLE ? ERR_INVALID_IOCTL_ID : STATUS_NOERROR)
            << control;
    }
    const std::vector<sim::Bytes> sent = CommandsOf(kFnIoctl);
    ASSERT_EQ(sent.size(), 8u);
    for (const sim::Bytes& c : sent) {
        EXPECT_EQ(c.size(), 12u);
    }
    EXPECT_EQ(U32At(sent[2], 8), 0x11000u);
}

} // namespace
} // namespace apitest
