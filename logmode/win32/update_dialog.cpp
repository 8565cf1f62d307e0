// The update dialog. The download thread reports through the dialog window only: its outcome
// as timer 1, 2 or 3 (set from the thread, so the reaction runs here on the dialog's thread) and
// its progress as a message to the progress bar.
#include "logmode/win32/update_dialog.h"

#include "logmode/download.h"
#include "logmode/settings.h"
#include "logmode/update_flow.h"
#include "logmode/win32/resource.h"

#include <commctrl.h>

#include <mutex>
#include <thread>

namespace logmode::win32 {

namespace {

constexpr UINT kRetryPauseMs = 1000;
// Asks the dialog to start a timer itself, should SetTimer refuse a window of another thread.
constexpr UINT kStartTimerMessage = WM_APP + 1;

class DialogSink final : public UpdateSink {
public:
    void attach(HWND dialog) {
        dialog_ = dialog;
        progress_ = GetDlgItem(dialog, IDC_PROGRESS);
    }
    void InstallerPath(const std::string& path) override {
        std::lock_guard<std::mutex> lock(mutex_);
        path_ = path;
    }
    void Progress(uint64_t downloaded, uint64_t total) override {
        const int pos = ProgressPosition(downloaded, total);
        if (pos >= 0) {
            PostMessageW(progress_, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
        }
    }
    void SetTimer(int id) override { ::SetTimer(dialog_, static_cast<UINT_PTR>(id), 1, nullptr); }
    std::string path() {
        std::lock_guard<std::mutex> lock(mutex_);
        return path_;
    }

private:
    HWND dialog_ = nullptr;
    HWND progress_ = nullptr;
    std::mutex mutex_;
    std::string path_;
};

// One update dialog at a time: the job and the thread belong to it while it is open.
struct UpdateState {
    HINSTANCE instance = nullptr;
    ProxySettings proxy;
    UpdateJob* job = nullptr;
    DialogSink sink;
    std::thread thread;
    INT_PTR result = kUpdateNothing;
};

void JoinThread(UpdateState* state) {
    if (state->thread.joinable()) {
        state->thread.join();
    }
}

bool StartThread(UpdateState* state) {
    JoinThread(state);
    try {
        state->thread = std::thread([job = state->job] { DownloadThread(*job); });
    } catch (...) {
        return false;
    }
    return true;
}

void SetProgressFromJob(HWND dialog, const UpdateJob& job) {
    const int pos = ProgressPosition(job.downloaded.load(), job.total.load());
    if (pos >= 0) {
        SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
    }
}

void Close(HWND dialog, UpdateState* state, INT_PTR result) {
    state->result = result;
    state->job->cancel = false;
    EndDialog(dialog, result);
}

void Open(HWND dialog, UpdateState* state) {
    UpdateJob& job = *state->job;
    job.cancel = false;
    state->sink.attach(dialog);
    job.sink = &state->sink;

    const FlowResult flow = PrepareUpdate(job, ReadUpdateServer(), state->proxy);
    if (flow.outcome != FlowOutcome::Download) {
        // Also the list that cannot be fetched at all: there is no thread that Cancel could
        // stop, so the dialog tells why and closes instead of staying open for ever.
        MessageBoxA(dialog, flow.message.c_str(), kUpdateCaption, MB_OK);
        Close(dialog, state, kUpdateNothing);
        return;
    }
    SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETRANGE32, 0, 100);
    if (!StartThread(state)) {
        MessageBoxA(dialog, "The download could not be started.", kUpdateCaption, MB_OK);
        Close(dialog, state, kUpdateNothing);
    }
}

void OnTimer(HWND dialog, UpdateState* state, UINT_PTR id) {
    switch (id) {
    case kTimerRetry:
        KillTimer(dialog, id);
        // The pause blocks the dialog on purpose: it does not react until the next attempt.
        Sleep(kRetryPauseMs);
        state->job->cancel = false;
        if (!StartThread(state)) {
            MessageBoxA(dialog, "The download could not be started.", kUpdateCaption, MB_OK);
            Close(dialog, state, kUpdateNothing);
            return;
        }
        SetProgressFromJob(dialog, *state->job);
        break;
    case kTimerDone:
        KillTimer(dialog, id);
        JoinThread(state);
        Close(dialog, state, kUpdateReady);
        break;
    case kTimerCancelled:
        KillTimer(dialog, id);
        JoinThread(state);
        Close(dialog, state, kUpdateCancelled);
        break;
    default:
        break;
    }
}

INT_PTR CALLBACK UpdateProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* state = reinterpret_cast<UpdateState*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        state = reinterpret_cast<UpdateState*>(lparam);
        SetWindowLongPtrW(dialog, DWLP_USER, lparam);
        Open(dialog, state);
        return TRUE;
    case WM_COMMAND:
        if (state == nullptr) {
            return FALSE;
        }
        if (LOWORD(wparam) == IDCANCEL) {
            // Only a request: the dialog closes when the download thread sees it (timer 3).
            state->job->cancel = true;
            return TRUE;
        }
        // The hidden OK (and Enter) must not close the dialog under a running thread.
        return LOWORD(wparam) == IDOK ? TRUE : FALSE;
    case WM_TIMER:
        if (state != nullptr) {
            OnTimer(dialog, state, wparam);
        }
        return TRUE;
    case kStartTimerMessage:
        ::SetTimer(dialog, wparam, 1, nullptr);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

int ProgressPosition(uint64_t downloaded, uint64_t total) {
    if (total == 0) {
        return -1;
    }
    const uint64_t pos = downloaded >= total ? 100 : downloaded * 100 / total;
    return static_cast<int>(pos);
}

UpdateOutcome RunUpdateDialog(HINSTANCE instance, HWND owner, const ProxySettings& proxy) {
    static UpdateJob job; // process-wide, shared with the download thread
    UpdateState state;
    state.instance = instance;
    state.proxy = proxy;
    state.job = &job;
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_UPDATE), owner, UpdateProc,
                    reinterpret_cast<LPARAM>(&state));
    // The dialog ends only after the thread has reported its last timer; make sure it is gone
    // before the state it reports to.
    job.cancel = true;
    JoinThread(&state);
    job.cancel = false;
    job.sink = nullptr;

    UpdateOutcome outcome;
    outcome.result = state.result;
    if (state.result == kUpdateReady) {
        outcome.installer_path = state.sink.path();
    }
    return outcome;
}

} // namespace logmode::win32
