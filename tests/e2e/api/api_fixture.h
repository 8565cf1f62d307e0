// The built library loaded by path, an in-process simulated VCI reached over the real
// transport, and a root folder of the test's own (Linux) or a pipe name of its own (Windows).
#pragma once

#include "j2534/j2534_api.h"
#include "sim/simulator.h"
#include "tools/j2534_client/library_loader.h"
#include "tools/j2534_client/passthru_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace apitest {

// Paths handed in by the build.
const char* LibraryFile();
const char* HostProgramFile();

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the simulator (the VCI is "plugged in").
    void StartVci();
    // Loads the library; the root folder and the device path are set before.
    void Load();
    void Unload();

    // The library's last-error text.
    std::string LastErrorText();
    // The commands the simulator received, of one function code.
    std::vector<sim::Bytes> CommandsOf(uint16_t code) const;

    // C:\... as the library sees it (Linux: mapped into the root folder).
    std::filesystem::path WindowsPath(const std::string& windowsPath) const;

    std::filesystem::path root_;
    std::string vciName_;
    std::unique_ptr<sim::Simulator> vci_;
    std::unique_ptr<j2534client::LoadedLibrary> library_;
    j2534client::PassThruApi api_;
};

// The VCI plugged in, the library loaded and one device open; the commands of the open are
// cleared. The device is closed at the end.
class OpenedApiTest : public ApiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    J2534_U32 deviceId_ = 0;
};

// The daily log's folder C:\DEDERIZAVOD, absent at the start and removed at the end.
class LogFolderTest : public ApiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path folder_;
};

// A fresh folder under the system's temporary folder.
std::filesystem::path MakeTempDir(const std::string& stem);

struct ChildResult;
// Copies a host program to <temp>/<folder>/<name> (the temporary folder named after stem),
// runs it with the library, a result file and the scenario, and returns the result file's
// text; the copy goes afterwards.
std::string RunHostCopy(const std::string& hostProgram, const std::string& stem,
                        const std::string& folder, const std::string& name,
                        const std::string& scenario, ChildResult* child, uint32_t timeoutMs);

} // namespace apitest
