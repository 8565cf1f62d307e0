// The downloaded installer is held from before its check until its process has started: while
// held, nobody can write, replace or delete it, and the shell still starts it.
#include "logmode/win32/installer_start.h"
#include "logmode/win32/signature_check.h"

#include "os/wine_path.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace logmode::win32 {
namespace {

constexpr wchar_t kMarker[] = L"C:\\DEDERIZAVOD\\installer-ran.txt";

std::wstring TempName(const wchar_t* name) {
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + name;
}

std::string Narrow(const std::wstring& wide) {
    return std::string(wide.begin(), wide.end()); // the test's paths are ASCII
}

bool WaitForFile(const wchar_t* path, DWORD ms) {
    const DWORD start = GetTickCount();
    while (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start > ms) {
            return false;
        }
        Sleep(20);
    }
    return true;
}

TEST(HeldInstallerTest, NobodyCanWriteReplaceOrDeleteItWhileHeldAndTheShellStartsIt) {
    const std::wstring installer = TempName(L"held-installer.exe");
    const std::wstring swap = TempName(L"held-swap.exe");
    const std::wstring source =
        WidenAnsi(os::wine_path(std::string(TAV_SIGNING_DIR) + "/trusted.exe"));
    ASSERT_TRUE(CopyFileW(source.c_str(), installer.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(source.c_str(), swap.c_str(), FALSE));
    CreateDirectoryW(L"C:\\DEDERIZAVOD", nullptr);
    DeleteFileW(kMarker);
    {
        const HeldInstaller held(Narrow(installer));
        ASSERT_TRUE(held.held()) << held.open_error();

        HANDLE writer = CreateFileW(installer.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        if (writer != INVALID_HANDLE_VALUE) {
            CloseHandle(writer);
        }
        EXPECT_FALSE(DeleteFileW(installer.c_str()));
        EXPECT_FALSE(MoveFileExW(swap.c_str(), installer.c_str(), MOVEFILE_REPLACE_EXISTING));
        EXPECT_FALSE(MoveFileExW(installer.c_str(), (installer + L".old").c_str(), 0));
        // Readers, as the shell and the installer itself, still open it.
        HANDLE reader = CreateFileW(installer.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(reader, INVALID_HANDLE_VALUE);
        if (reader != INVALID_HANDLE_VALUE) {
            CloseHandle(reader);
        }

        EXPECT_TRUE(StartInstaller(held));
        EXPECT_TRUE(WaitForFile(kMarker, 10000)) << "the held installer was not started";
    }
    // Released: the folder's owner can clean it up again, once the started installer (which
    // maps its own file) has ended.
    const DWORD start = GetTickCount();
    while (!DeleteFileW(installer.c_str()) && GetTickCount() - start < 5000) {
        Sleep(20);
    }
    EXPECT_EQ(GetFileAttributesW(installer.c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileW(swap.c_str());
    DeleteFileW(kMarker);
}

TEST(HeldInstallerTest, AFileThatCannotBeHeldIsNeitherCheckedNorStarted) {
    const HeldInstaller missing(Narrow(TempName(L"no-such-installer.exe")));
    EXPECT_FALSE(missing.held());
    EXPECT_EQ(missing.open_error(), static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
    const SignatureCheck check = CheckInstallerSignature(missing, {std::string(40, 'A')});
    EXPECT_EQ(check.verdict, SignatureVerdict::NotHeld);
    EXPECT_NE(SignatureVerdictText(check).find("could not be opened"), std::string::npos);
    EXPECT_FALSE(StartInstaller(missing));
}

} // namespace
} // namespace logmode::win32
