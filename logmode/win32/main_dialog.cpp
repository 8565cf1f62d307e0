// The main dialog's handlers. Texts with Korean words come from the resources through the W
// functions, so they show whatever the system's ANSI code page is.
#include "logmode/win32/main_dialog.h"

#include "logmode/settings.h"
#include "logmode/update_flow.h"
#include "logmode/win32/about_dialog.h"
#include "logmode/win32/dialog_state.h"
#include "logmode/win32/installer_start.h"
#include "logmode/win32/resource.h"
#include "logmode/win32/signature_check.h"
#include "logmode/win32/update_dialog.h"

namespace logmode::win32 {

namespace {

struct MainState {
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    ProxySettings proxy; // read once per run, when the dialog opens
};

void AddAboutEntry(HWND dialog, HINSTANCE instance) {
    HMENU menu = GetSystemMenu(dialog, FALSE);
    if (menu == nullptr) {
        return;
    }
    wchar_t text[128] = {};
    if (LoadStringW(instance, IDS_ABOUTBOX, text, static_cast<int>(std::size(text))) <= 0) {
        return;
    }
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, text);
}

void Open(HWND dialog, MainState* state) {
    AddAboutEntry(dialog, state->instance);
    SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(state->icon));
    SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(state->icon));
    state->proxy = ReadProxySettings();
    const int choice = ReadLogSwitch() == 1 ? IDC_RADIO_ON : IDC_RADIO_OFF;
    CheckRadioButton(dialog, IDC_RADIO_ON, IDC_RADIO_OFF, choice);
}

void OnOk(HWND dialog) {
    const bool on = IsDlgButtonChecked(dialog, IDC_RADIO_OFF) != BST_CHECKED;
    if (!WriteLogSwitch(on)) {
        // Closing silently would look as if the choice had been stored.
        MessageBoxA(dialog, kNotSavedText, kProgramCaption, MB_OK | MB_ICONWARNING);
    }
    EndDialog(dialog, IDOK);
}

void OnUpdate(HWND dialog, MainState* state) {
    // Without a signer to trust, nothing downloaded could ever be started: say so at once.
    const SignerList signers = ReadTrustedSigners();
    if (signers.thumbprints.empty()) {
        MessageBoxA(dialog, NoUsableSignerText(signers).c_str(), kUpdateCaption,
                    MB_OK | MB_ICONWARNING);
        return;
    }
    if (!signers.invalid.empty()) {
        MessageBoxA(dialog, InvalidSignersText(signers).c_str(), kUpdateCaption,
                    MB_OK | MB_ICONWARNING);
    }
    const UpdateOutcome outcome = RunUpdateDialog(state->instance, dialog, state->proxy);
    if (outcome.result != kUpdateReady) {
        return;
    }
    // Held from before the check until its process has started: it cannot be swapped between.
    const HeldInstaller installer(outcome.installer_path);
    const SignatureCheck check = CheckInstallerSignature(installer, signers.thumbprints);
    if (check.verdict != SignatureVerdict::Trusted) {
        MessageBoxA(dialog, SignatureVerdictText(check).c_str(), kUpdateCaption,
                    MB_OK | MB_ICONWARNING);
        return;
    }
    // The program ends whether or not the shell could start it; the log switch is not written.
    StartInstaller(installer);
    EndDialog(dialog, IDOK);
}

void PaintMinimised(HWND dialog, HICON icon) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(dialog, &paint);
    SendMessageW(dialog, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(dialog, &client);
    const int cx = GetSystemMetrics(SM_CXICON);
    const int cy = GetSystemMetrics(SM_CYICON);
    const int x = (client.right - client.left - cx + 1) / 2;
    const int y = (client.bottom - client.top - cy + 1) / 2;
    DrawIcon(dc, x, y, icon);
    EndPaint(dialog, &paint);
}

INT_PTR CALLBACK MainProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* state = BoundDialogState<MainState>(dialog, message, lparam);
    switch (message) {
    case WM_INITDIALOG:
        Open(dialog, state);
        return TRUE;
    case WM_COMMAND:
        if (state == nullptr) {
            return FALSE;
        }
        switch (LOWORD(wparam)) {
        case IDOK:
            OnOk(dialog);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        case IDC_BUTTON_UPDATE:
            OnUpdate(dialog, state);
            return TRUE;
        default:
            return FALSE;
        }
    case WM_SYSCOMMAND:
        if (state != nullptr && (wparam & 0xFFF0) == IDM_ABOUTBOX) {
            ShowAboutBox(state->instance, dialog);
            return TRUE;
        }
        return FALSE;
    case WM_PAINT:
        if (state != nullptr && IsIconic(dialog)) {
            PaintMinimised(dialog, state->icon);
            return TRUE;
        }
        return FALSE;
    case WM_QUERYDRAGICON:
        // One of the few messages whose result a dialog procedure returns directly.
        return state != nullptr ? reinterpret_cast<INT_PTR>(state->icon) : FALSE;
    default:
        return FALSE;
    }
}

} // namespace

INT_PTR RunMainDialog(HINSTANCE instance) {
    MainState state;
    state.instance = instance;
    state.icon = LoadIconW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME));
    return DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_VELMOJ2534LOGMODE_DIALOG), nullptr,
                           MainProc, reinterpret_cast<LPARAM>(&state));
}

} // namespace logmode::win32
