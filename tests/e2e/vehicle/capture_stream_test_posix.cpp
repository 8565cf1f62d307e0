// vcisim's capture streamed to standard output and read by tshark from the pipe while the
// simulator runs, and a capture file that is whole after the simulator was killed.
#include "tests/e2e/api/test_platform.h"
#include "tests/e2e/vehicle/vehicle_fixture.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace apitest {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Waits up to ms for done().
template <typename Done> bool WaitFor(uint32_t ms, Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class CaptureStream : public VehicleTest {
protected:
    void TearDown() override {
        if (!pid_.empty())
            std::system(("kill -9 " + pid_ + " 2>/dev/null").c_str());
        VehicleTest::TearDown();
    }
    std::string pid_;
};

TEST_F(CaptureStream, TsharkReadsThePipeWhileVcisimWritesAndAKilledCaptureIsWhole) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
    const std::filesystem::path dir = root_;
    const std::string name = "stream";
    const std::filesystem::path live = dir / "live.pcapng", seen = dir / "tshark.txt",
                                pidFile = dir / "vcisim.pid";
    // The shell's pid becomes vcisim's through exec.
    const std::string command = "sh -c 'echo $$ > \"" + pidFile.string() + "\"; exec \"" +
                                TAV_VCISIM_FILE + "\" --root \"" + dir.string() + "\" --name " +
                                name + " --capture - --capture \"" + live.string() + "\"' 2>\"" +
                                (dir / "vcisim.err").string() +
                                "\" | tshark -l -i - -T fields -e can.id -e data.data >\"" +
                                seen.string() + "\" 2>/dev/null &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::filesystem::path socket =
        dir / "devices" / "{8E120C45-4968-4188-BA19-9A82361C8FA8}" / name;
    ASSERT_TRUE(WaitFor(10000, [&] {
        pid_ = ReadAll(pidFile);
        return std::filesystem::exists(socket) && !pid_.empty();
    }));
    while (!pid_.empty() && pid_.back() == '\n')
        pid_.pop_back();
    // The socket can be there a moment before the line is written.
    EXPECT_TRUE(WaitFor(5000, [&] {
        return ReadAll(dir / "vcisim.err").find("serving at") != std::string::npos;
    })) << "its own messages go to standard error";

    SetEnv("TAVJ2534_DEVICE", socket.string());
    ASSERT_NO_FATAL_FAILURE(Load());
    ASSERT_EQ(api_.Open(nullptr, &deviceId_), STATUS_NOERROR);
    open_ = true;
    const J2534_U32 ch = Connect(CAN);
    ASSERT_NO_FATAL_FAILURE(PassAll(ch));
    ASSERT_EQ(Send(ch, CAN, 0x7E0, {0x02, 0x3E, 0x00}), STATUS_NOERROR);
    const std::vector<PASSTHRU_MSG> answers = ReadFor(ch, 300);
    ASSERT_EQ(answers.size(), 1u);
    // The request and the answer reach tshark while vcisim still runs.
    const bool decoded = WaitFor(15000, [&] {
        const std::string text = ReadAll(seen);
        return text.find("2016\t023e00") != std::string::npos &&
               text.find("2024\t027e00") != std::string::npos;
    });
    EXPECT_TRUE(decoded) << ReadAll(seen);
    EXPECT_EQ(std::system(("kill -0 " + pid_).c_str()), 0) << "vcisim ended early";

    // Killed without a chance to close its files: what it wrote is a valid capture.
    ASSERT_EQ(std::system(("kill -9 " + pid_).c_str()), 0);
    pid_.clear();
    const std::filesystem::path fields = dir / "after_kill.txt";
    ASSERT_EQ(
        std::system(("tshark -r \"" + live.string() + "\" -T fields -e can.id -e data.data >\"" +
                     fields.string() + "\" 2>/dev/null")
                        .c_str()),
        0);
    EXPECT_EQ(ReadAll(fields), "2016\t023e00\n2024\t027e00aaaaaaaaaa\n");
}

} // namespace
} // namespace apitest
