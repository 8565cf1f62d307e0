// The library's exported surface, and an unload while the device is still open.
#include "os/clock.h"
#include "os/thread.h"
#include "tests/e2e/api/api_fixture.h"

#include <set>

namespace apitest {
namespace {

TEST_F(ApiTest, TheFourteenFunctionsAreFoundByNameAndWhereThereAreOrdinalsByOrdinal) {
    ASSERT_NO_FATAL_FAILURE(Load());
    std::set<void*> distinct;
    bool anyOrdinal = false;
    for (unsigned i = 0; i < 14; ++i) {
        void* byName = library_->Symbol(j2534client::kPassThruNames[i]);
        ASSERT_NE(byName, nullptr) << j2534client::kPassThruNames[i];
        distinct.insert(byName);
        void* byOrdinal = library_->SymbolByOrdinal(i + 1);
        if (byOrdinal != nullptr) {
            anyOrdinal = true;
            EXPECT_EQ(byOrdinal, byName) << "ordinal " << i + 1;
        }
    }
    EXPECT_EQ(distinct.size(), 14u);
    if (anyOrdinal) {
        EXPECT_EQ(library_->SymbolByOrdinal(15), nullptr);
        for (unsigned i = 0; i < 14; ++i) {
            EXPECT_NE(library_->SymbolByOrdinal(i + 1), nullptr) << "ordinal " << i + 1;
        }
    }
    // Nothing else of ours is reachable by name.
    for (const char* name : {"TavLibraryLoad", "_Z14TavLibraryLoadv", "DllMain", "g_LoggingFlag",
                             "PassThruOpen@8", "_PassThruOpen@8"}) {
        EXPECT_EQ(library_->Symbol(name), nullptr) << name;
    }
}

TEST_F(ApiTest, UnloadingWhileTheDeviceIsOpenNeitherCrashesNorHangsAndLoadingAgainWorks) {
    ASSERT_NO_FATAL_FAILURE(StartVci());
    for (int round = 0; round < 2; ++round) {
        ASSERT_NO_FATAL_FAILURE(Load());
        J2534_U32 deviceId = 0;
        J2534_U32 channelId = 0;
        ASSERT_EQ(api_.Open(nullptr, &deviceId), STATUS_NOERROR) << "round " << round;
        ASSERT_EQ(api_.Connect(deviceId, ISO15765, 0, 500000, &channelId), STATUS_NOERROR);
        const uint32_t start = os::tick_ms();
        Unload(); // no PassThruClose: the link's threads are running
        EXPECT_LT(os::tick_ms() - start, 5000u) << "round " << round;
    }
    // A third load still serves a whole session.
    ASSERT_NO_FATAL_FAILURE(Load());
    J2534_U32 deviceId = 0;
    ASSERT_EQ(api_.Open(nullptr, &deviceId), STATUS_NOERROR);
    EXPECT_EQ(deviceId, 1u);
    EXPECT_EQ(api_.Close(deviceId), STATUS_NOERROR);
}

} // namespace
} // namespace apitest
