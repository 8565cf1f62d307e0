// The resources of the built VelmoJ2534LogMode.exe against the layout tables: every control's
// class, id, text, kind and place in dialog units, the dialogs' styles, the icon and string 101.
#include "logmode/win32/resource.h"
#include "os/wine_path.h"
#include "tests/logmode/win32/dialog_template.h"
#include "tests/logmode/win32/program_driver.h"

#include <gtest/gtest.h>

namespace logmode_test {
namespace {

struct Expected {
    const wchar_t* window_class;
    int32_t id;
    std::wstring text;
    uint32_t kind; // low nibble of the button or static style
    bool visible;
    int x, y, cx, cy;
};

class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryExA(os::wine_path(TAV_LOGMODE_EXE).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override { FreeLibrary(module_); }

    void ExpectItems(const DialogTemplate& t, const std::vector<Expected>& expected) {
        ASSERT_EQ(t.items.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const TemplateItem& item = t.items[i];
            const Expected& e = expected[i];
            SCOPED_TRACE("control " + std::to_string(i) + " id " + std::to_string(e.id));
            // Class names are compared as Windows does: without regard to case.
            EXPECT_EQ(_wcsicmp(item.window_class.c_str(), e.window_class), 0)
                << std::string(item.window_class.begin(), item.window_class.end());
            EXPECT_EQ(static_cast<int16_t>(item.id), e.id);
            EXPECT_EQ(item.text, e.text);
            EXPECT_EQ(item.style & 0xF, e.kind);
            EXPECT_EQ((item.style & WS_VISIBLE) != 0, e.visible);
            EXPECT_EQ(item.x, e.x);
            EXPECT_EQ(item.y, e.y);
            EXPECT_EQ(item.cx, e.cx);
            EXPECT_EQ(item.cy, e.cy);
        }
    }

    HMODULE module_ = nullptr;
};

TEST_F(ResourceTest, MainDialogMatchesItsTable) {
    const auto t = LoadDialogTemplate(module_, IDD_VELMOJ2534LOGMODE_DIALOG);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->title, L"Velmo J2534 Log data");
    EXPECT_EQ(t->cx, 152);
    EXPECT_EQ(t->cy, 78);
    EXPECT_EQ(t->style & WS_CAPTION, static_cast<uint32_t>(WS_CAPTION));
    EXPECT_NE(t->style & WS_SYSMENU, 0u);
    EXPECT_NE(t->style & DS_MODALFRAME, 0u);
    ExpectItems(*t, {
                        {L"Button", -1, L"J2534 Log", BS_GROUPBOX, true, 8, 4, 104, 50},
                        {L"Button", 1000, L"ON", BS_AUTORADIOBUTTON, true, 17, 16, 87, 17},
                        {L"Button", 1001, L"OFF", BS_AUTORADIOBUTTON, true, 17, 35, 87, 17},
                        {L"Button", 1002, L"Update", BS_PUSHBUTTON, true, 114, 8, 31, 46},
                        {L"Button", IDOK, L"OK", BS_DEFPUSHBUTTON, true, 23, 57, 50, 14},
                        {L"Button", IDCANCEL, L"Cancel", BS_PUSHBUTTON, true, 77, 57, 50, 14},
                    });
    // ON starts the radio group, OFF belongs to it.
    EXPECT_NE(t->items[1].style & WS_GROUP, 0u);
    EXPECT_EQ(t->items[2].style & WS_GROUP, 0u);
}

TEST_F(ResourceTest, UpdateDialogMatchesItsTable) {
    const auto t = LoadDialogTemplate(module_, IDD_UPDATE);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->cx, 132);
    EXPECT_EQ(t->cy, 80);
    // A caption without a system menu, so no close box.
    EXPECT_EQ(t->title, L"Velmo J2534 Update");
    EXPECT_EQ(t->style & WS_CAPTION, static_cast<uint32_t>(WS_CAPTION));
    EXPECT_EQ(t->style & WS_SYSMENU, 0u);
    ExpectItems(*t, {
                        // Centred across the dialog: it carries the byte count too.
                        {L"Static", IDC_DOWNLOAD, L"Download", SS_CENTER, true, 7, 10, 118, 8},
                        {L"msctls_progress32", IDC_PROGRESS, L"", 0, true, 7, 29, 118, 20},
                        // Why the download does not finish, under the progress bar.
                        {L"Static", IDC_REASON, L"", SS_LEFT, true, 7, 50, 118, 8},
                        {L"Button", IDOK, FromCp949("\xc8\xae\xc0\xce"), BS_DEFPUSHBUTTON, false, 7,
                         59, 50, 14},
                        {L"Button", IDCANCEL, FromCp949("\xc3\xeb\xbc\xd2"), BS_PUSHBUTTON, true,
                         75, 59, 50, 14},
                    });
    EXPECT_NE(t->items[1].style & WS_BORDER, 0u);
}

TEST_F(ResourceTest, AboutBoxIconAndMenuString) {
    const auto t = LoadDialogTemplate(module_, IDD_ABOUTBOX);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->title, FromCp949("VelmoJ2534LogMode \xc1\xa4\xba\xb8"));
    EXPECT_EQ(t->cx, 170);
    EXPECT_EQ(t->cy, 62);
    ASSERT_EQ(t->items.size(), 3u);
    EXPECT_EQ(t->items[0].window_class, L"Static");
    EXPECT_EQ(t->items[0].style & 0xF, static_cast<uint32_t>(SS_ICON));
    EXPECT_EQ(t->items[0].text, L"#128");
    EXPECT_EQ(t->items[1].text, FromCp949("VelmoJ2534LogMode, \xb9\xf6\xc0\xfc 1.0"));
    EXPECT_EQ(t->items[2].id, IDOK);
    EXPECT_EQ(t->items[2].style & 0xF, static_cast<uint32_t>(BS_DEFPUSHBUTTON));
    EXPECT_EQ(t->items[2].text, FromCp949("\xc8\xae\xc0\xce"));

    EXPECT_NE(FindResourceW(module_, MAKEINTRESOURCEW(IDR_MAINFRAME), MAKEINTRESOURCEW(14)),
              nullptr); // RT_GROUP_ICON
    wchar_t text[128] = {};
    ASSERT_GT(LoadStringW(module_, IDS_ABOUTBOX, text, 128), 0);
    EXPECT_EQ(std::wstring(text), FromCp949("VelmoJ2534LogMode \xc1\xa4\xba\xb8(&A)..."));
}

} // namespace
} // namespace logmode_test
