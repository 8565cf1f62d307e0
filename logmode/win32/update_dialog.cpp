// The update dialog. The list is fetched on a thread of its own, which hands the outcome back
// with a message, so the windows keep answering while a server keeps it waiting. The download
// thread reports through the dialog window only: its outcome as timer 1, 2 or 3 (set from the
// thread, so the reaction runs here on the dialog's thread), each failed attempt as a message
// and its progress as a message to the progress bar. A timer of the dialog's own looks at the
// job's counters for the byte count and the wait for the server.
#include "logmode/win32/update_dialog.h"

#include "logmode/download.h"
#include "logmode/settings.h"
#include "logmode/status_line.h"
#include "logmode/update_flow.h"
#include "logmode/win32/dialog_state.h"
#include "logmode/win32/resource.h"

#include <commctrl.h>

#include <mutex>
#include <thread>

namespace logmode::win32 {

namespace {

constexpr UINT kRetryPauseMs = 1000;
// The pause before the next run, as a timer so that Cancel still works during it.
constexpr UINT_PTR kTimerPause = 4;
// Asks the dialog to start a timer itself, should SetTimer refuse a window of another thread.
constexpr UINT kStartTimerMessage = WM_APP + 1;
// The list thread has stored its outcome.
constexpr UINT kListDoneMessage = WM_APP + 2;
// The download thread has stored the reason of a failed attempt in the sink.
constexpr UINT kAttemptFailedMessage = WM_APP + 3;
// How often the byte count and the wait for the server are looked at.
constexpr UINT_PTR kTimerStatus = 5;
constexpr UINT kStatusEveryMs = 250;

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
    void AttemptFailed(const std::string& reason) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reason_ = reason;
        }
        PostMessageW(dialog_, kAttemptFailedMessage, 0, 0);
    }
    void SetTimer(int id) override { ::SetTimer(dialog_, static_cast<UINT_PTR>(id), 1, nullptr); }
    std::string path() {
        std::lock_guard<std::mutex> lock(mutex_);
        return path_;
    }
    std::string reason() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reason_;
    }

private:
    HWND dialog_ = nullptr;
    HWND progress_ = nullptr;
    std::mutex mutex_;
    std::string path_;
    std::string reason_;
};

// One update dialog at a time: the job and the thread belong to it while it is open.
struct UpdateState {
    HINSTANCE instance = nullptr;
    ProxySettings proxy;
    UpdateJob* job = nullptr;
    DialogSink sink;
    std::thread thread; // the list thread, then each download run
    FlowResult flow;    // written by the list thread before kListDoneMessage
    StatusLine status;
    std::string download_text;
    bool pausing = false;
    INT_PTR result = kUpdateNothing;
};

void JoinThread(UpdateState* state) {
    if (state->thread.joinable()) {
        state->thread.join();
    }
}

template <typename F> bool StartThread(UpdateState* state, F body) {
    JoinThread(state);
    try {
        state->thread = std::thread(std::move(body));
    } catch (...) {
        return false;
    }
    return true;
}

bool StartDownload(UpdateState* state) {
    return StartThread(state, [job = state->job] { DownloadThread(*job); });
}

void SetProgressFromJob(HWND dialog, const UpdateJob& job) {
    const int pos = ProgressPosition(job.downloaded.load(), job.total.load());
    if (pos >= 0) {
        SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
    }
}

// The texts follow the job: its byte count, and under the bar what holds it up. Set only when
// they change, so the windows do not flicker.
void ShowStatus(HWND dialog, UpdateState* state) {
    const UpdateJob& job = *state->job;
    const std::string text = DownloadText(job.received.load(), job.total.load());
    if (text != state->download_text) {
        state->download_text = text;
        SetDlgItemTextA(dialog, IDC_DOWNLOAD, text.c_str());
    }
    const std::string before = state->status.text();
    state->status.Update(job.received.load(), job.silent_ms(GetTickCount()));
    if (state->status.text() != before) {
        SetDlgItemTextA(dialog, IDC_REASON, state->status.text().c_str());
    }
}

void ShowFailure(HWND dialog, UpdateState* state, std::string reason) {
    state->status.AttemptFailed(std::move(reason), state->job->received.load());
    SetDlgItemTextA(dialog, IDC_REASON, state->status.text().c_str());
}

void Close(HWND dialog, UpdateState* state, INT_PTR result) {
    KillTimer(dialog, kTimerStatus);
    state->result = result;
    state->job->cancel = false;
    EndDialog(dialog, result);
}

void CannotStart(HWND dialog, UpdateState* state) {
    MessageBoxA(dialog, "The download could not be started.", kUpdateCaption, MB_OK);
    Close(dialog, state, kUpdateNothing);
}

void Open(HWND dialog, UpdateState* state) {
    UpdateJob& job = *state->job;
    job.cancel = false;
    job.limits = ReadHttpLimits();
    state->sink.attach(dialog);
    job.sink = &state->sink;
    const bool started = StartThread(state, [state, dialog] {
        state->flow = PrepareUpdate(*state->job, ReadUpdateServer(), state->proxy);
        PostMessageW(dialog, kListDoneMessage, 0, 0);
    });
    if (!started) {
        CannotStart(dialog, state);
    }
}

void OnListDone(HWND dialog, UpdateState* state) {
    JoinThread(state); // its outcome is in state->flow from here on
    const FlowResult& flow = state->flow;
    if (flow.outcome == FlowOutcome::Cancelled) {
        Close(dialog, state, kUpdateCancelled);
        return;
    }
    if (flow.outcome != FlowOutcome::Download) {
        // Also the list that cannot be fetched at all: there is no thread that Cancel could
        // stop, so the dialog tells why and closes instead of staying open for ever.
        MessageBoxA(dialog, flow.message.c_str(), kUpdateCaption, MB_OK);
        Close(dialog, state, kUpdateNothing);
        return;
    }
    SendDlgItemMessageW(dialog, IDC_PROGRESS, PBM_SETRANGE32, 0, 100);
    if (!StartDownload(state)) {
        CannotStart(dialog, state);
        return;
    }
    ::SetTimer(dialog, kTimerStatus, kStatusEveryMs, nullptr);
}

void OnTimer(HWND dialog, UpdateState* state, UINT_PTR id) {
    switch (id) {
    case kTimerRetry:
        KillTimer(dialog, id);
        JoinThread(state);
        // A Cancel that came after the run ended, before this timer: no thread is left to
        // see it, so it closes here (the pause would start the next run over it).
        if (state->job->cancel.load()) {
            Close(dialog, state, kUpdateCancelled);
            return;
        }
        // Three attempts without progress: the user sees why before the next run starts.
        ShowFailure(dialog, state, state->job->failure());
        state->pausing = true;
        ::SetTimer(dialog, kTimerPause, kRetryPauseMs, nullptr);
        break;
    case kTimerPause:
        KillTimer(dialog, id);
        state->pausing = false;
        state->job->cancel = false;
        if (!StartDownload(state)) {
            CannotStart(dialog, state);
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
    case kTimerStatus:
        ShowStatus(dialog, state);
        break;
    default:
        break;
    }
}

INT_PTR CALLBACK UpdateProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* state = BoundDialogState<UpdateState>(dialog, message, lparam);
    switch (message) {
    case WM_INITDIALOG:
        Open(dialog, state);
        return TRUE;
    case kListDoneMessage:
        if (state != nullptr) {
            OnListDone(dialog, state);
        }
        return TRUE;
    case kAttemptFailedMessage:
        if (state != nullptr) {
            ShowFailure(dialog, state, state->sink.reason());
        }
        return TRUE;
    case WM_COMMAND:
        if (state == nullptr) {
            return FALSE;
        }
        if (LOWORD(wparam) == IDCANCEL) {
            // A request: the running thread sees it within a fraction of a second and reports
            // (timer 3, or the list thread's message). In the pause no thread runs.
            state->job->cancel = true;
            if (state->pausing) {
                KillTimer(dialog, kTimerPause);
                state->pausing = false;
                Close(dialog, state, kUpdateCancelled);
            }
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
