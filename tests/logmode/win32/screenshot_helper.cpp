// Sets the scene for scripts/screenshots.sh: settings, a test update server on port 80 whose
// download stalls a third of the way, and the program. It writes "<folder>\main.txt" and
// "<folder>\update.txt" with the dialog's screen rectangle ("x y width height") once each is on
// screen, and moves on when the script has created "<folder>\taken-main" / "taken-update".
// Usage: logmode_screenshot_helper <folder as a Windows path>
#include "logmode/win32/resource.h"
#include "tests/logmode/support/test_http_server.h"
#include "tests/logmode/support/test_root.h"
#include "tests/logmode/win32/program_driver.h"

#include <cstdio>
#include <string>

namespace {

using logmode_test::ProgramDriver;

bool WriteRect(const std::string& path, HWND window) {
    RECT r;
    if (!GetWindowRect(window, &r)) {
        return false;
    }
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        return false;
    }
    std::fprintf(f, "%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    std::fclose(f);
    return true;
}

bool WaitForFile(const std::string& path) {
    return logmode_test::WaitFor(
        [&] { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }, 60000);
}

int Run(const std::string& folder) {
    testnet::ScopedTestRoot root;
    testnet::ScopedTestRoot::WriteFile("C:\\DEDERIZAVOD\\RERUDU32.ini", "[LOG]\r\nSET=1\r\n");
    testnet::WriteUpdateTrust("127.0.0.1", "");
    const std::string digest(40, 'A');
    const std::string name = "J2534_20.05.13.02_" + digest + ".exe";
    testnet::TestHttpServer server;
    if (!server.Start(80)) {
        std::fprintf(stderr, "screenshot helper: port 80 is not free\n");
        return 1;
    }
    server.Serve("/VELMO_UPDATE/Download/ins_J2534.aspx",
                 "<filelist location=\"http://127.0.0.1/files/\" name=\"" + name +
                     "\" size_bytes=\"3000000\" />");
    testnet::Behaviour stall;
    stall.stall_after = 1100000; // one whole block is in: the bar shows a third
    server.Serve("/files/" + name, std::string(3000000, 'x'), {stall});

    ProgramDriver program;
    if (!program.Start()) {
        std::fprintf(stderr, "screenshot helper: the main dialog did not show\n");
        return 1;
    }
    Sleep(500); // let it paint
    if (!WriteRect(folder + "\\main.txt", program.main()) ||
        !WaitForFile(folder + "\\taken-main")) {
        return 1;
    }
    logmode_test::Click(program.main(), IDC_BUTTON_UPDATE);
    HWND dialog = program.WaitDialog(L"", IDC_PROGRESS, 10000);
    if (dialog == nullptr) {
        std::fprintf(stderr, "screenshot helper: the update dialog did not show\n");
        return 1;
    }
    logmode_test::WaitFor(
        [&] {
            return SendDlgItemMessageW(dialog, IDC_PROGRESS, 0x0408 /* PBM_GETPOS */, 0, 0) > 0;
        },
        10000);
    Sleep(500);
    if (!WriteRect(folder + "\\update.txt", dialog) || !WaitForFile(folder + "\\taken-update")) {
        return 1;
    }
    server.ReleaseStall();
    server.Stop();
    return 0; // the driver ends the program
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: logmode_screenshot_helper <folder>\n");
        return 2;
    }
    return Run(argv[1]);
}
