#include "tests/e2e/api/api_fixture.h"

#include "os/paths.h"
#include "sim/server.h"
#include "tests/e2e/api/test_platform.h"

#include <atomic>
#include <fstream>
#include <sstream>

namespace apitest {

const char* LibraryFile() {
    return TAV_LIBRARY_FILE;
}
const char* HostProgramFile() {
    return TAV_API_HOST_FILE;
}

std::filesystem::path MakeTempDir(const std::string& stem) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        (stem + "-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::string RunHostCopy(const std::string& hostProgram, const std::string& stem,
                        const std::string& folder, const std::string& name,
                        const std::string& scenario, ChildResult* child, uint32_t timeoutMs) {
    const std::filesystem::path dir = MakeTempDir(stem) / folder;
    std::filesystem::create_directories(dir);
    const std::filesystem::path program = dir / name;
    std::filesystem::copy_file(hostProgram, program,
                               std::filesystem::copy_options::overwrite_existing);
    const std::filesystem::path resultFile = dir / "result.txt";
    *child = RunChild(program.string(), {LibraryFile(), resultFile.string(), scenario}, timeoutMs);
    std::ifstream in(resultFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    std::error_code ignored;
    std::filesystem::remove_all(dir.parent_path(), ignored);
    return text.str();
}

void ApiTest::SetUp() {
    root_ = MakeTempDir("tav");
    SetEnv("TAVJ2534_ROOT", root_.string());
    // Short: a socket path holds at most 107 bytes.
    static std::atomic<unsigned> vcis{0};
    vciName_ = "v" + std::to_string(ProcessId()) + "-" + std::to_string(vcis++);
    // Windows: the device path; with no simulator behind it there is no VCI.
    SetEnv("TAVJ2534_DEVICE", sim::endpoint_address(vciName_, root_.string()));
}

void ApiTest::TearDown() {
    Unload();
    vci_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void ApiTest::StartVci() {
    sim::Options options;
    options.name = vciName_;
    options.root = root_.string();
    vci_ = std::make_unique<sim::Simulator>(options);
    std::string error;
    ASSERT_TRUE(vci_->start(&error)) << error;
    SetEnv("TAVJ2534_DEVICE", vci_->address());
}

void ApiTest::Load() {
    std::string error;
    library_ = j2534client::LoadPassThruLibrary(LibraryFile(), &api_, &error);
    ASSERT_TRUE(library_) << error;
}

void ApiTest::Unload() {
    if (library_) {
        library_->Close();
        library_.reset();
    }
    api_ = {};
}

std::string ApiTest::LastErrorText() {
    char text[80] = {};
    EXPECT_EQ(api_.GetLastError(text), STATUS_NOERROR);
    text[79] = '\0';
    return text;
}

std::vector<sim::Bytes> ApiTest::CommandsOf(uint16_t code) const {
    std::vector<sim::Bytes> out;
    for (const sim::Bytes& cmd : vci_->commands()) {
        if (cmd.size() >= 4 && static_cast<uint16_t>(cmd[2] | (cmd[3] << 8)) == code) {
            out.push_back(cmd);
        }
    }
    return out;
}

std::filesystem::path ApiTest::WindowsPath(const std::string& windowsPath) const {
    return std::filesystem::path(os::native_path(windowsPath));
}

void OpenedApiTest::SetUp() {
    ApiTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartVci());
    ASSERT_NO_FATAL_FAILURE(Load());
    ASSERT_EQ(api_.Open(nullptr, &deviceId_), STATUS_NOERROR);
    vci_->clear_commands();
}

void OpenedApiTest::TearDown() {
    if (api_.Close != nullptr) {
        api_.Close(deviceId_);
    }
    ApiTest::TearDown();
}

void LogFolderTest::SetUp() {
    ApiTest::SetUp();
    folder_ = WindowsPath("C:\\DEDERIZAVOD");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void LogFolderTest::TearDown() {
    ApiTest::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

} // namespace apitest
