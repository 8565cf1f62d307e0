// The real VelmoJ2534LogMode.exe, driven from this process under Wine: the main dialog's
// controls and its log switch, the about box, and Update against the test server on port 80
// with installers signed by a fresh test root.
#include "logmode/sha1.h"
#include "logmode/win32/resource.h"
#include "os/wine_path.h"
#include "tests/logmode/support/test_http_server.h"
#include "tests/logmode/support/test_root.h"
#include "tests/logmode/win32/program_driver.h"
#include "tests/support/hostile_file.h"

#include <windows.h>

#include <commctrl.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>

namespace logmode_test {
namespace {

using testnet::ScopedTestRoot;

constexpr char kSettings[] = "C:\\DEDERIZAVOD\\RERUDU32.ini";
constexpr char kMarker[] = "C:\\DEDERIZAVOD\\installer-ran.txt";
constexpr char kListPath[] = "/VELMO_UPDATE/Download/ins_J2534.aspx";
const std::wstring kMainTitle = L"Velmo J2534 Log data";

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string SigningFile(const std::string& name) {
    return os::wine_path(std::string(TAV_SIGNING_DIR) + "/" + name);
}

std::string Thumbprint(const std::string& name) {
    std::string text = ReadBytes(SigningFile(name));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    return text;
}

std::string DigestOf(const std::string& bytes) {
    logmode::Sha1 sha;
    sha.update(bytes.data(), bytes.size());
    logmode::Sha1Digest digest{};
    EXPECT_TRUE(sha.finish(&digest));
    return logmode::DigestHex(digest);
}

std::string SettingOf(const char* section, const char* key) {
    char value[256] = {};
    GetPrivateProfileStringA(section, key, "<none>", value, sizeof value, kSettings);
    return value;
}

class DialogTest : public ::testing::Test {
protected:
    // The program checks the chain against the prefix's ROOT store, which it opens itself.
    static void SetUpTestSuite() {
        const std::string der = ReadBytes(SigningFile("ca.der"));
        ASSERT_FALSE(der.empty());
        store_ =
            CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "ROOT");
        ASSERT_NE(store_, nullptr);
        ASSERT_TRUE(CertAddEncodedCertificateToStore(
            store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
            static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &root_));
        ASSERT_TRUE(CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr));
    }
    static void TearDownTestSuite() {
        if (root_ != nullptr) {
            CertDeleteCertificateFromStore(root_);
            root_ = nullptr;
        }
        if (store_ != nullptr) {
            CertCloseStore(store_, 0);
            store_ = nullptr;
        }
    }

    void Start() {
        ASSERT_TRUE(program_.Start()) << "main dialog not found by its title";
        main_ = program_.main();
    }
    // Closes the program with Cancel and waits until it has ended.
    void CloseWithCancel() {
        Click(main_, IDCANCEL);
        ASSERT_TRUE(program_.WaitExit(5000));
    }
    // Waits for a message box of the program with this caption, returns its text and presses OK.
    std::wstring TakeMessage(const std::wstring& caption, DWORD timeout_ms = 10000) {
        HWND box = program_.WaitDialog(caption, IDOK, timeout_ms);
        if (box == nullptr || box == main_) {
            return L"<no message box>";
        }
        const std::wstring text = MessageText(box);
        Click(box, IDOK);
        WaitFor([&] { return !IsWindow(box); }, 5000);
        return text;
    }

    static HCERTSTORE store_;
    static PCCERT_CONTEXT root_;
    ScopedTestRoot root_folder_;
    ProgramDriver program_;
    HWND main_ = nullptr;
};
HCERTSTORE DialogTest::store_ = nullptr;
PCCERT_CONTEXT DialogTest::root_ = nullptr;

TEST_F(DialogTest, MainDialogShowsItsControls) {
    Start();
    struct Control {
        int id;
        const wchar_t* text;
    };
    const Control controls[] = {
        {IDC_RADIO_ON, L"ON"}, {IDC_RADIO_OFF, L"OFF"}, {IDC_BUTTON_UPDATE, L"Update"},
        {IDOK, L"OK"},         {IDCANCEL, L"Cancel"},
    };
    for (const Control& c : controls) {
        EXPECT_EQ(ControlText(main_, c.id), c.text) << "id " << c.id;
    }
    const LONG style = GetWindowLongW(main_, GWL_STYLE);
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
    EXPECT_NE(style & WS_SYSMENU, 0);
    CloseWithCancel();
}

TEST_F(DialogTest, TheSwitchShowsWhatTheSettingsFileHolds) {
    struct Case {
        const char* content; // nullptr: no file
        bool on;
    };
    const Case cases[] = {
        {"[LOG]\r\nSET=1\r\n", true},
        {"[LOG]\r\nSET=2\r\n", false},
        {"[LOG]\r\nSET=0\r\n", false},
        {"[LOG]\r\nOTHER=1\r\n", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content != nullptr ? c.content : "no file");
        ScopedTestRoot::RemoveTree(kSettings);
        if (c.content != nullptr) {
            ScopedTestRoot::WriteFile(kSettings, c.content);
        }
        ProgramDriver program;
        ASSERT_TRUE(program.Start());
        EXPECT_EQ(IsChecked(program.main(), IDC_RADIO_ON), c.on);
        EXPECT_EQ(IsChecked(program.main(), IDC_RADIO_OFF), !c.on);
        Click(program.main(), IDCANCEL);
        EXPECT_TRUE(program.WaitExit(5000));
    }
}

TEST_F(DialogTest, OkWritesTheChoice) {
    struct Case {
        const char* content; // nullptr: no file
        int click;           // 0: no click
        const char* stored;
    };
    const Case cases[] = {
        {"[LOG]\r\nSET=0\r\n", IDC_RADIO_ON, "1"},
        {"[LOG]\r\nSET=1\r\n", IDC_RADIO_OFF, "0"},
        {nullptr, IDC_RADIO_ON, "1"},
        {nullptr, 0, "0"},
        {"[LOG]\r\nSET=1\r\n", 0, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.content != nullptr ? c.content : "no file") + " click " +
                     std::to_string(c.click));
        ScopedTestRoot::RemoveTree(kSettings);
        if (c.content != nullptr) {
            ScopedTestRoot::WriteFile(kSettings, c.content);
        }
        ProgramDriver program;
        ASSERT_TRUE(program.Start());
        if (c.click != 0) {
            Click(program.main(), c.click);
            EXPECT_TRUE(WaitFor([&] { return IsChecked(program.main(), c.click); }, 5000));
        }
        Click(program.main(), IDOK);
        ASSERT_TRUE(program.WaitExit(5000));
        EXPECT_EQ(SettingOf("LOG", "SET"), c.stored);
    }
}

TEST_F(DialogTest, CancelAndEscapeWriteNothing) {
    struct Case {
        const char* content; // nullptr: no file
        bool escape;
    };
    const Case cases[] = {
        {"[LOG]\r\nSET=1\r\n", false},
        {"[LOG]\r\nSET=1\r\n", true},
        {nullptr, false},
        {nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.content != nullptr ? "file" : "no file") +
                     (c.escape ? ", Escape" : ", Cancel"));
        ScopedTestRoot::RemoveTree(kSettings);
        if (c.content != nullptr) {
            ScopedTestRoot::WriteFile(kSettings, c.content);
        }
        ProgramDriver program;
        ASSERT_TRUE(program.Start());
        // Change the choice first: it must not be stored either.
        const int other = c.content != nullptr ? IDC_RADIO_OFF : IDC_RADIO_ON;
        Click(program.main(), other);
        EXPECT_TRUE(WaitFor([&] { return IsChecked(program.main(), other); }, 5000));
        if (c.escape) {
            PressEscape(program.main());
        } else {
            Click(program.main(), IDCANCEL);
        }
        ASSERT_TRUE(program.WaitExit(5000));
        if (c.content != nullptr) {
            EXPECT_EQ(ScopedTestRoot::ReadFile(kSettings), c.content);
        } else {
            EXPECT_FALSE(ScopedTestRoot::Exists(kSettings));
        }
    }
}

TEST_F(DialogTest, OkWithoutTheSettingsFolderSaysSoAndStoresNothing) {
    ScopedTestRoot::RemoveTree("C:\\DEDERIZAVOD");
    Start();
    Click(main_, IDOK);
    const std::wstring text = TakeMessage(L"VelmoJ2534LogMode");
    EXPECT_NE(text.find(L"not saved"), std::wstring::npos) << std::string(text.begin(), text.end());
    EXPECT_TRUE(program_.WaitExit(5000));
    EXPECT_FALSE(ScopedTestRoot::Exists("C:\\DEDERIZAVOD"));
}

// The settings and proxy files as a FIFO nobody writes or a link to /dev/zero: the dialog opens
// at once showing OFF, without reading them for ever.
TEST_F(DialogTest, SettingsFilesThatAreNoFilesReadAsMissing) {
    ScopedTestRoot::WriteFile(kSettings, "");
    for (const testsupport::Hostile kind :
         {testsupport::Hostile::Fifo, testsupport::Hostile::ZeroLink}) {
        SCOPED_TRACE(testsupport::HostileName(kind));
        for (const char* file : {kSettings, "C:\\DEDERIZAVOD\\NetCfgFroxy.ini"}) {
            ASSERT_TRUE(testsupport::MakeHostileFile(file, kind)) << file;
        }
        ProgramDriver program;
        const DWORD start = GetTickCount();
        ASSERT_TRUE(program.Start());
        EXPECT_LT(GetTickCount() - start, 5000u);
        EXPECT_TRUE(IsChecked(program.main(), IDC_RADIO_OFF));
        EXPECT_LT(program.PeakMemoryBytes(), 64u << 20);
        Click(program.main(), IDCANCEL);
        EXPECT_TRUE(program.WaitExit(5000));
        for (const char* file : {kSettings, "C:\\DEDERIZAVOD\\NetCfgFroxy.ini"}) {
            testsupport::RemoveHostileFile(file);
        }
    }
}

TEST_F(DialogTest, SystemMenuCommandShowsTheAboutBox) {
    Start();
    PostMessageW(main_, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    HWND about = program_.WaitDialog(FromCp949("VelmoJ2534LogMode \xc1\xa4\xba\xb8"), IDOK, 5000);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(ControlText(about, IDOK), FromCp949("\xc8\xae\xc0\xce"));
    EXPECT_NE(MessageText(about).find(FromCp949("VelmoJ2534LogMode, \xb9\xf6\xc0\xfc 1.0")),
              std::wstring::npos);
    Click(about, IDOK);
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(about); }, 5000));
    EXPECT_TRUE(program_.Running());
    // Other system commands keep their default handling: SC_CLOSE becomes a Cancel, which
    // ends the program and stores nothing. (Minimising is left out: without a window manager
    // under Xvfb, Wine does not always iconify a window.)
    const std::string before = SettingOf("LOG", "SET");
    PostMessageW(main_, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(program_.WaitExit(5000));
    EXPECT_EQ(SettingOf("LOG", "SET"), before);
}

// Update against the test server on port 80 (SERVER=127.0.0.1 in the installer's HKLM key).
class UpdateTest : public DialogTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start(80)) << "port 80 (needs root)";
        ScopedTestRoot::WriteFile("C:\\DEDERIZAVOD\\DownloadedVersion.dat", "202005131");
    }
    // signers and server go to the HKLM key; ini_signers (what any user could write) to the
    // INI, where they must change nothing; more is further INI text of the [UPDATE] section.
    void Settings(const std::string& signers, const char* server = "127.0.0.1",
                  const std::string& ini_signers = "", const std::string& more = "") {
        testnet::WriteUpdateTrust(server, signers);
        ScopedTestRoot::WriteFile(kSettings, "[LOG]\r\nSET=0\r\n[UPDATE]\r\nSERVER=127.0.0.2\r\n"
                                             "SIGNERS=" +
                                                 ini_signers + "\r\n" + more);
    }
    // Serves the list with one entry of version 20.05.13.<minor> for these installer bytes.
    std::string ServeInstaller(const std::string& bytes, const char* minor,
                               std::vector<testnet::Behaviour> script = {}) {
        const std::string name =
            std::string("J2534_20.05.13.") + minor + "_" + DigestOf(bytes) + ".exe";
        server_.Serve(kListPath, "<filelist location=\"http://127.0.0.1/files/\" name=\"" + name +
                                     "\" size_bytes=\"" + std::to_string(bytes.size()) + "\" />");
        server_.Serve("/files/" + name, bytes, std::move(script));
        return "/files/" + name;
    }
    HWND WaitUpdateDialog() { return program_.WaitDialog(L"", IDC_PROGRESS, 10000); }
    // The update dialog has ended within 2 s: hidden, the main dialog usable again. (Without a
    // window manager under Xvfb, Wine's X11 driver then waits 2 s more for a withdrawal
    // notice before the window object goes; that part is not the program's.)
    // Returns the milliseconds from start until it was hidden.
    DWORD WaitClosed(HWND dialog, DWORD start) {
        EXPECT_TRUE(
            WaitFor([&] { return !IsWindowVisible(dialog) && IsWindowEnabled(main_); }, 2000));
        const DWORD hidden = GetTickCount() - start;
        EXPECT_TRUE(WaitFor([&] { return !IsWindow(dialog); }, 5000));
        return hidden;
    }
    // The names of the files in C:\DEDERIZAVOD\UpdateFile.
    static std::vector<std::string> UpdateFiles() {
        std::vector<std::string> names;
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA("C:\\DEDERIZAVOD\\UpdateFile\\*", &found);
        if (find == INVALID_HANDLE_VALUE) {
            return names;
        }
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                names.push_back(found.cFileName);
            }
        } while (FindNextFileA(find, &found));
        FindClose(find);
        return names;
    }

    testnet::TestHttpServer server_;
};

TEST_F(UpdateTest, NothingNewerSaysTheLatestVersion) {
    Settings(Thumbprint("trusted.sha1"));
    const std::string path = ServeInstaller(ReadBytes(SigningFile("trusted.exe")), "01");
    Start();
    Click(main_, IDC_BUTTON_UPDATE);
    EXPECT_EQ(TakeMessage(L"Update"), L"the latest version.");
    EXPECT_TRUE(program_.Running());
    EXPECT_TRUE(server_.requests_to(path).empty());
    EXPECT_EQ(server_.requests_to(kListPath).size(), 1u);
    CloseWithCancel();
}

TEST_F(UpdateTest, WithoutAListTheDialogTellsWhyAndCloses) {
    struct Case {
        const char* what;
        const char* server; // SERVER; nullptr: not set
        bool serve;
        const wchar_t* message;
    };
    const Case cases[] = {
        {"no server set", nullptr, true, L"No update server is set"},
        {"server not reachable", "127.0.0.1", false,
         L"The update list could not be fetched: connection refused."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings(Thumbprint("trusted.sha1"), c.server);
        if (!c.serve) {
            server_.Stop();
        }
        ProgramDriver program;
        ASSERT_TRUE(program.Start());
        Click(program.main(), IDC_BUTTON_UPDATE);
        HWND box = program.WaitDialog(L"Update", IDOK, 10000);
        ASSERT_NE(box, nullptr);
        const std::wstring text = MessageText(box);
        EXPECT_NE(text.find(c.message), std::wstring::npos)
            << std::string(text.begin(), text.end());
        Click(box, IDOK);
        EXPECT_TRUE(WaitFor([&] { return !IsWindow(box); }, 5000));
        EXPECT_TRUE(program.NoDialog(L"", IDC_PROGRESS, 300));
        EXPECT_TRUE(program.Running()); // the main dialog stays
        Click(program.main(), IDCANCEL);
        EXPECT_TRUE(program.WaitExit(5000));
    }
}

TEST_F(UpdateTest, ATrustedInstallerIsStartedAndTheProgramEndsWithoutWriting) {
    Settings(Thumbprint("trusted.sha1"));
    // The download stalls after a few bytes, so that the dialog can be looked at.
    testnet::Behaviour stall;
    stall.stall_after = 1000;
    ServeInstaller(ReadBytes(SigningFile("trusted.exe")), "02", {stall});
    Start();
    Click(main_, IDC_RADIO_ON); // changed, but never stored: the update ends the program
    Click(main_, IDC_BUTTON_UPDATE);

    HWND dialog = WaitUpdateDialog();
    ASSERT_NE(dialog, nullptr);
    // A caption without a system menu: no close box.
    const LONG style = GetWindowLongW(dialog, GWL_STYLE);
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
    EXPECT_EQ(style & WS_SYSMENU, 0);
    EXPECT_EQ(WindowText(dialog), L"Velmo J2534 Update");
    EXPECT_NE(MessageText(dialog).find(L"Download"), std::wstring::npos);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, IDOK)));
    EXPECT_EQ(ControlText(dialog, IDOK), FromCp949("\xc8\xae\xc0\xce"));
    EXPECT_EQ(ControlText(dialog, IDCANCEL), FromCp949("\xc3\xeb\xbc\xd2"));
    HWND progress = GetDlgItem(dialog, IDC_PROGRESS);
    EXPECT_EQ(SendMessageW(progress, PBM_GETRANGE, TRUE, 0), 0);
    EXPECT_EQ(SendMessageW(progress, PBM_GETRANGE, FALSE, 0), 100);

    server_.ReleaseStall();
    ASSERT_TRUE(WaitFor([] { return ScopedTestRoot::Exists(kMarker); }, 20000))
        << "installer not started";
    EXPECT_TRUE(program_.WaitExit(10000));
    EXPECT_NE(ScopedTestRoot::ReadFile(kMarker).find("UpdateFile"), std::string::npos);
    EXPECT_EQ(SettingOf("LOG", "SET"), "0");
}

TEST_F(UpdateTest, InstallersThatFailTheSignatureCheckAreNotStarted) {
    struct Case {
        const char* file;
        const char* signers; // thumbprint file, or nullptr for an empty list
        const wchar_t* message;
        const char* ini_signers = nullptr; // thumbprint file written into the INI
    };
    const Case cases[] = {
        {"other.exe", "trusted.sha1", L"is not a trusted signer"},
        {"unsigned.exe", "trusted.sha1", L"not signed"},
        {"tampered.exe", "trusted.sha1", L"signature is not valid"},
        {"foreign.exe", "foreign.sha1", L"certificate is not trusted"},
        // A user who names their own signer in the INI gains nothing.
        {"other.exe", "trusted.sha1", L"is not a trusted signer", "other.sha1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScopedTestRoot::RemoveTree("C:\\DEDERIZAVOD\\UpdateFile");
        Settings(c.signers != nullptr ? Thumbprint(c.signers) : "", "127.0.0.1",
                 c.ini_signers != nullptr ? Thumbprint(c.ini_signers) : "");
        ServeInstaller(ReadBytes(SigningFile(c.file)), "02");
        ProgramDriver program;
        ASSERT_TRUE(program.Start());
        Click(program.main(), IDC_BUTTON_UPDATE);
        HWND box = program.WaitDialog(L"Update", IDOK, 20000);
        ASSERT_NE(box, nullptr);
        const std::wstring text = MessageText(box);
        EXPECT_NE(text.find(c.message), std::wstring::npos)
            << std::string(text.begin(), text.end());
        Click(box, IDOK);
        EXPECT_TRUE(WaitFor([&] { return !IsWindow(box); }, 5000));
        EXPECT_TRUE(program.Running()); // the main dialog stays
        EXPECT_FALSE(ScopedTestRoot::Exists(kMarker));
        Click(program.main(), IDCANCEL);
        EXPECT_TRUE(program.WaitExit(5000));
        EXPECT_FALSE(ScopedTestRoot::Exists(kMarker));
    }
}

// Without a usable signer nothing is downloaded: Update says so at once, naming the items that
// are no thumbprint.
TEST_F(UpdateTest, WithoutAUsableSignerNothingIsDownloaded) {
    struct Case {
        const char* signers;
        const wchar_t* named; // an invalid item the message names, or nullptr
    };
    const Case cases[] = {{"", nullptr}, {"XYZ, 0123", L"\"XYZ\", \"0123\""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signers);
        Settings(c.signers);
        const std::string path = ServeInstaller(ReadBytes(SigningFile("trusted.exe")), "02");
        ProgramDriver program;
        ASSERT_TRUE(program.Start());
        Click(program.main(), IDC_BUTTON_UPDATE);
        HWND box = program.WaitDialog(L"Update", IDOK, 5000);
        ASSERT_NE(box, nullptr);
        const std::wstring text = MessageText(box);
        EXPECT_NE(text.find(L"No trusted installer signer is set"), std::wstring::npos)
            << std::string(text.begin(), text.end());
        if (c.named != nullptr) {
            EXPECT_NE(text.find(c.named), std::wstring::npos);
        }
        Click(box, IDOK);
        EXPECT_TRUE(WaitFor([&] { return !IsWindow(box); }, 5000));
        EXPECT_TRUE(program.NoDialog(L"", IDC_PROGRESS, 300));
        EXPECT_TRUE(server_.requests().empty());
        Click(program.main(), IDCANCEL);
        EXPECT_TRUE(program.WaitExit(5000));
    }
}

// The thumbprint as the certificate dialog (spaces) or openssl (colons) prints it, in either
// case, is as good as the plain one.
TEST_F(UpdateTest, SignersInEachSpellingStartTheInstaller) {
    const std::string plain = Thumbprint("trusted.sha1");
    auto Separated = [&](char separator, bool lower) {
        std::string text;
        for (size_t i = 0; i < plain.size(); i += 2) {
            if (i > 0) {
                text += separator;
            }
            text += plain.substr(i, 2);
        }
        for (char& ch : text) {
            ch = lower ? static_cast<char>(std::tolower(static_cast<unsigned char>(ch))) : ch;
        }
        return text;
    };
    // The plain spelling is the one of the other tests.
    const std::string spellings[] = {Separated(' ', false), Separated(':', true)};
    for (const std::string& signers : spellings) {
        SCOPED_TRACE(signers);
        ScopedTestRoot::RemoveTree(kMarker);
        Settings(signers);
        ServeInstaller(ReadBytes(SigningFile("trusted.exe")), "02");
        ProgramDriver program;
        ASSERT_TRUE(program.Start());
        Click(program.main(), IDC_BUTTON_UPDATE);
        EXPECT_TRUE(WaitFor([] { return ScopedTestRoot::Exists(kMarker); }, 20000))
            << "installer not started";
        EXPECT_TRUE(program.WaitExit(10000));
    }
}

// Cancel ends a stalled download within 2 s; the partial file stays, no message follows.
TEST_F(UpdateTest, CancelClosesTheDialogPromptlyDuringAStalledDownload) {
    Settings(Thumbprint("trusted.sha1"));
    testnet::Behaviour stall;
    stall.stall_after = 1000;
    ServeInstaller(ReadBytes(SigningFile("trusted.exe")), "02", {stall});
    Start();
    Click(main_, IDC_BUTTON_UPDATE);
    HWND dialog = WaitUpdateDialog();
    ASSERT_NE(dialog, nullptr);
    Sleep(300);
    const DWORD start = GetTickCount();
    Click(dialog, IDCANCEL);
    EXPECT_LE(WaitClosed(dialog, start), 2000u);
    EXPECT_TRUE(program_.Running());
    EXPECT_TRUE(program_.NoDialog(L"Update", IDOK, 500)); // cancelled: no message
    EXPECT_FALSE(ScopedTestRoot::Exists(kMarker));
    CloseWithCancel();
}

// While the list server accepts and never answers, the windows keep answering and Cancel
// closes the update dialog.
TEST_F(UpdateTest, AStalledListFetchLeavesTheWindowsAnswering) {
    Settings(Thumbprint("trusted.sha1"));
    testnet::Behaviour silent;
    silent.stall_before_headers = true;
    server_.Serve(kListPath, "", {silent});
    Start();
    Click(main_, IDC_BUTTON_UPDATE);
    HWND dialog = WaitUpdateDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(server_.WaitForRequests(1, 5000));
    for (HWND window : {main_, dialog}) {
        DWORD_PTR result = 0;
        const DWORD start = GetTickCount();
        EXPECT_NE(SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result), 0);
        EXPECT_LE(GetTickCount() - start, 1000u);
    }
    const DWORD start = GetTickCount();
    Click(dialog, IDCANCEL);
    EXPECT_LE(WaitClosed(dialog, start), 2000u);
    EXPECT_TRUE(program_.NoDialog(L"Update", IDOK, 300));
    CloseWithCancel();
}

// An error page is never written; after three attempts without progress the dialog shows why.
TEST_F(UpdateTest, TheReasonOfTheFailuresShowsUnderTheProgressBar) {
    Settings(Thumbprint("trusted.sha1"));
    testnet::Behaviour not_found;
    not_found.error_status = 404;
    ServeInstaller(ReadBytes(SigningFile("trusted.exe")), "02", {not_found});
    Start();
    Click(main_, IDC_BUTTON_UPDATE);
    HWND dialog = WaitUpdateDialog();
    ASSERT_NE(dialog, nullptr);
    std::wstring reason;
    EXPECT_TRUE(WaitFor(
        [&] {
            reason = ControlText(dialog, IDC_REASON);
            return reason == L"HTTP status 404";
        },
        10000))
        << std::string(reason.begin(), reason.end());
    for (const std::string& name : UpdateFiles()) {
        EXPECT_EQ(ScopedTestRoot::ReadFile("C:\\DEDERIZAVOD\\UpdateFile\\" + name), "") << name;
    }
    const DWORD start = GetTickCount();
    Click(dialog, IDCANCEL);
    EXPECT_LE(WaitClosed(dialog, start), 2000u);
    CloseWithCancel();
}

// A server that stops after 1000 bytes: the byte count shows in the "Download" text, after 5 s
// without a byte the line under the bar says so, and when the stall rule ends the attempt its
// reason shows while the next attempt resumes and completes.
TEST_F(UpdateTest, TheDialogSaysHowFarItGotAndWhyItWaits) {
    Settings(Thumbprint("trusted.sha1"), "127.0.0.1", "", "STALL_TIMEOUT_MS=7000\r\n");
    const std::string bytes = ReadBytes(SigningFile("trusted.exe"));
    testnet::Behaviour stall;
    stall.stall_after = 1000;
    const std::string path = ServeInstaller(bytes, "02", {stall, testnet::Behaviour{}});
    Start();
    Click(main_, IDC_BUTTON_UPDATE);
    HWND dialog = WaitUpdateDialog();
    ASSERT_NE(dialog, nullptr);
    const std::wstring count = L"Download 1000 / " + std::to_wstring(bytes.size());
    std::wstring text;
    ASSERT_TRUE(WaitFor(
        [&] {
            text = ControlText(dialog, IDC_DOWNLOAD);
            return text == count;
        },
        10000))
        << std::string(text.begin(), text.end());
    const DWORD counted = GetTickCount();
    EXPECT_EQ(ControlText(dialog, IDC_REASON), L"");
    EXPECT_TRUE(WaitFor(
        [&] {
            text = ControlText(dialog, IDC_REASON);
            return text == L"waiting for the server";
        },
        8000))
        << std::string(text.begin(), text.end());
    EXPECT_GE(GetTickCount() - counted, 4000u);
    EXPECT_TRUE(WaitFor(
        [&] {
            text = ControlText(dialog, IDC_REASON);
            return text == L"the server sent nothing for too long";
        },
        8000))
        << std::string(text.begin(), text.end());
    ASSERT_TRUE(WaitFor([] { return ScopedTestRoot::Exists(kMarker); }, 20000))
        << "installer not started";
    const std::vector<testnet::Request> requests = server_.requests_to(path);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=1000-");
    EXPECT_TRUE(program_.WaitExit(10000));
}

TEST_F(UpdateTest, AttemptsWithoutProgressRetryAfterAPauseAndThenSucceed) {
    Settings(Thumbprint("trusted.sha1"));
    testnet::Behaviour drop;
    drop.drop_after = 0;
    const std::string path = ServeInstaller(ReadBytes(SigningFile("trusted.exe")), "02",
                                            {drop, drop, drop, drop, testnet::Behaviour{}});
    Start();
    Click(main_, IDC_BUTTON_UPDATE);
    HWND dialog = WaitUpdateDialog();
    ASSERT_NE(dialog, nullptr);
    // In the pause the reason shows and the position stays where the file is (nothing yet).
    EXPECT_TRUE(WaitFor(
        [&] { return ControlText(dialog, IDC_REASON).find(L"size not reached") == 0; }, 10000));
    ASSERT_TRUE(WaitFor([] { return ScopedTestRoot::Exists(kMarker); }, 20000))
        << "installer not started";
    EXPECT_EQ(server_.requests_to(path).size(), 5u);
    EXPECT_TRUE(program_.WaitExit(10000));
}

} // namespace
} // namespace logmode_test
