// The record layouts that applications compiled against other headers rely on.
#include "j2534/j2534_api.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(J2534Layout, MessageArrayElementsAre4152BytesApart) {
    PASSTHRU_MSG msgs[3];
    std::memset(msgs, 0, sizeof msgs);
    const auto* base = reinterpret_cast<const unsigned char*>(&msgs[0]);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&msgs[1]) - base, 4152);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&msgs[2]) - base, 8304);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&msgs[2].Data[0]) - base, 8304 + 24);
}

TEST(J2534Layout, StatusAndIdentifierValuesMatchTheStandard) {
    struct Row {
        long value;
        long expected;
    };
    const Row rows[] = {
        {ERR_INVALID_CHANNEL_ID, 0x02},
        {ERR_NULL_PARAMETER, 0x04},
        {ERR_FAILED, 0x07},
        {ERR_DEVICE_NOT_CONNECTED, 0x08},
        {ERR_TIMEOUT, 0x09},
        {ERR_INVALID_MSG, 0x0A},
        {ERR_EXCEEDED_LIMIT, 0x0C},
        {ERR_INVALID_IOCTL_ID, 0x0F},
        {ERR_BUFFER_EMPTY, 0x10},
        {ISO15765, 0x06},
        {FIVE_BAUD_INIT, 0x04},
        {FAST_INIT, 0x05},
        {GET_PROTOCOL_INFO, 0x800D},
        {ISO15765_PADDING_ERROR, 0x10},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.value, r.expected);
    }
}

// The records as an application's own header declares them: unsigned long integers on Windows
// (32 bits on both widths), uint32_t on Linux, native pointers everywhere.
namespace app {
#if defined(_WIN32)
using Ulong = unsigned long;
#else
using Ulong = uint32_t;
#endif
struct ByteArray {
    Ulong NumOfBytes;
    unsigned char* BytePtr;
};
struct ConfigList {
    Ulong NumOfParams;
    void* ConfigPtr;
};
struct ParamList {
    Ulong NumOfParams;
    void* ParamPtr;
};
struct Param {
    Ulong Parameter;
    Ulong Value;
    Ulong Supported;
};
} // namespace app

TEST(J2534Layout, RecordsMatchAnApplicationsDeclarationOnThisBuild) {
    struct Row {
        const char* record;
        size_t size;
        size_t expectedSize;
        size_t pointerOffset;
        size_t expectedPointerOffset;
    };
    const Row rows[] = {
        {"SBYTE_ARRAY", sizeof(SBYTE_ARRAY), sizeof(app::ByteArray), offsetof(SBYTE_ARRAY, BytePtr),
         offsetof(app::ByteArray, BytePtr)},
        {"SCONFIG_LIST", sizeof(SCONFIG_LIST), sizeof(app::ConfigList),
         offsetof(SCONFIG_LIST, ConfigPtr), offsetof(app::ConfigList, ConfigPtr)},
        {"SPARAM_LIST", sizeof(SPARAM_LIST), sizeof(app::ParamList),
         offsetof(SPARAM_LIST, ParamPtr), offsetof(app::ParamList, ParamPtr)},
        {"SPARAM", sizeof(SPARAM), sizeof(app::Param), 0, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.size, r.expectedSize) << r.record;
        EXPECT_EQ(r.pointerOffset, r.expectedPointerOffset) << r.record;
    }
    EXPECT_EQ(sizeof(J2534_U32), 4u);
    EXPECT_EQ(sizeof(app::Ulong), 4u);
}
