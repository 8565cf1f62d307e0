// The version resources of the built DLL and of the tool, read as Explorer and installers
// read them.
#include "core/c2534_comm.h"
#include "os/wine_path.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

struct VersionInfo {
    bool found = false;
    std::vector<char> data;
    DWORD fileMs = 0, fileLs = 0, fileType = 0;

    std::string Text(const char* name) const {
        char* value = nullptr;
        UINT size = 0;
        const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueA(data.data(), path.c_str(), reinterpret_cast<void**>(&value), &size) ||
            value == nullptr) {
            return "<missing>";
        }
        return std::string(value, size > 0 && value[size - 1] == '\0' ? size - 1 : size);
    }
};

VersionInfo Read(const std::string& file) {
    VersionInfo info;
    const std::string path = os::wine_path(file);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) {
        return info;
    }
    info.data.resize(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, info.data.data())) {
        return info;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    if (VerQueryValueA(info.data.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize) &&
        fixed != nullptr && fixedSize >= sizeof *fixed) {
        info.fileMs = fixed->dwFileVersionMS;
        info.fileLs = fixed->dwFileVersionLS;
        info.fileType = fixed->dwFileType;
    }
    info.found = true;
    return info;
}

TEST(VersionResource, TheDllCarriesItsNamesAndTheVersionItReports) {
    const VersionInfo info = Read(TAV_LIBRARY_FILE);
    ASSERT_TRUE(info.found) << GetLastError();
    EXPECT_EQ(info.Text("FileVersion"), "1.0.101.01");
    EXPECT_EQ(info.Text("ProductVersion"), "1.0.101.01");
    EXPECT_EQ(info.Text("FileVersion"), kDllVersionText) << "the text PassThruReadVersion gives";
    EXPECT_EQ(info.Text("CompanyName"), "Velmo");
    EXPECT_EQ(info.Text("ProductName"), "TAV J2534");
    EXPECT_EQ(info.Text("FileDescription"), "TAV J2534 pass-thru library");
    EXPECT_EQ(info.Text("OriginalFilename"), "TAVJPS32.dll");
    EXPECT_EQ(info.fileMs, (1u << 16) | 0u);
    EXPECT_EQ(info.fileLs, (101u << 16) | 1u);
    EXPECT_EQ(info.fileType, static_cast<DWORD>(VFT_DLL));
}

TEST(VersionResource, TheToolCarriesOneToo) {
    const VersionInfo info = Read(TAV_LOGMODE_EXE);
    ASSERT_TRUE(info.found) << GetLastError();
    EXPECT_EQ(info.Text("FileDescription"), "Velmo J2534 log mode and update");
    EXPECT_EQ(info.Text("CompanyName"), "Velmo");
    EXPECT_EQ(info.Text("ProductName"), "TAV J2534");
    EXPECT_EQ(info.Text("FileVersion"), "1.0.101.01");
    EXPECT_EQ(info.fileType, static_cast<DWORD>(VFT_APP));
}

} // namespace
