/*
 * Shows a CDialog as a real Windows dialog. RunModal opens the window, DialogProc finds the
 * backend and Handle sorts the messages; Sync copies control models to the controls, and Command
 * carries the user's actions back. models_ guards the models and the maps of bound controls, while
 * window_ and windowThread_ tell other threads where to send work. RunOnWindow waits for its
 * function to run, whereas ControlChanged from another thread only posts a request. Controls are
 * bound before the dialog's InitDialog runs and released in WM_DESTROY.
 */
#include "platform/win32/Win32DialogBackend.h"

#include <algorithm>

#include "platform/Text.h"
#include "platform/win32/Win32ListView.h"
#include "platform/win32/Win32Platform.h"

// After our headers: <windows.h> would rename their members.
#include <windows.h>
// Keep this order: commctrl.h and commdlg.h need windows.h first.
#include <commctrl.h>
#include <commdlg.h>

#undef MessageBox
#undef GetWindowText

namespace platform {

namespace {

// A function for the window's thread; lParam points at a Win32DialogBackend::Call.
constexpr UINT kInvokeMessage = WM_APP + 1;
// A control's model changed off the window's thread: sync it there (wParam: the id).
constexpr UINT kSyncMessage = WM_APP + 2;
// End the dialog with the result in wParam.
constexpr UINT kEndMessage = WM_APP + 3;

constexpr int kWindowIcon = 128;
// Room for long paths; the dialog reports a longer one as an error.
constexpr DWORD kPathUnits = 32768;

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // lParam is the backend that RunModal gave to DialogBoxParamW; kept in the window, it serves
    // all later messages.
    if (message == WM_INITDIALOG) SetWindowLongPtrW(window, DWLP_USER, lParam);
    auto* backend = reinterpret_cast<Win32DialogBackend*>(GetWindowLongPtrW(window, DWLP_USER));
    if (!backend) return FALSE;  // messages before WM_INITDIALOG
    return backend->Handle(window, message, wParam, lParam);
}

bool SameItems(const std::vector<ComboItem>& a, const std::vector<ComboItem>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].text != b[i].text || a[i].data != b[i].data) return false;
    return true;
}

}  // namespace

// Lives on the sender's stack, which is sound because SendMessageW waits. done tells the sender
// whether fn has run or still has to.
struct Win32DialogBackend::Call {
    const std::function<void()>* fn = nullptr;
    bool locked = false;
    bool done = false;
};

Win32DialogBackend::Win32DialogBackend(void* module) : module_(module) {}

Win32DialogBackend::~Win32DialogBackend() {
    // Only the small icon is ours: LoadImageW made it without sharing, while the one from
    // LoadIconW belongs to the system.
    if (smallIcon_) DestroyIcon(static_cast<HICON>(smallIcon_));
}

// "Text|*.txt" becomes Text, NUL, *.txt, NUL, NUL; with "||" at the end nothing needs adding. An
// empty filter stays empty, and ShowFileOpen then passes null.
std::wstring Win32DialogBackend::FileOpenFilter(const std::string& filter) {
    std::wstring out = Widen(filter);
    if (out.empty()) return out;
    for (wchar_t& c : out)
        if (c == L'|') c = L'\0';
    // The list ends with an empty name: two NULs, whatever the caller wrote.
    while (out.size() < 2 || out[out.size() - 1] != L'\0' || out[out.size() - 2] != L'\0')
        out.push_back(L'\0');
    return out;
}

bool Win32DialogBackend::OnWindowThread() const {
    // RunModal resets the id to 0, which no thread has, so this is false once the dialog is over.
    return windowThread_.load() == GetCurrentThreadId();
}

void* Win32DialogBackend::Control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

Win32ListView* Win32DialogBackend::List(int id) const {
    auto it = lists_.find(id);
    return it == lists_.end() ? nullptr : it->second.get();
}

Win32DialogBackend::FileOpenCall Win32DialogBackend::LastFileOpen() const {
    std::lock_guard<std::mutex> guard(record_);
    return lastFileOpen_;
}

void Win32DialogBackend::RunOnWindow(const std::function<void()>& fn, bool locked) {
    // With no window, or on the window's own thread, the function runs right here.
    HWND window = static_cast<HWND>(window_.load());
    if (window && !OnWindowThread()) {
        Call call;
        call.fn = &fn;
        call.locked = locked;
        // Blocks until Handle has run the call. The calling thread must not hold models_: the
        // window's thread takes it, and the two would wait for each other.
        SendMessageW(window, kInvokeMessage, 0, reinterpret_cast<LPARAM>(&call));
        if (call.done) return;
        // The window went away before it took the call; the models are still there.
    }
    if (locked) {
        std::lock_guard<std::recursive_mutex> guard(models_);
        fn();
    } else {
        fn();
    }
}

void Win32DialogBackend::Invoke(const std::function<void()>& fn) {
    RunOnWindow(fn, true);
}

void Win32DialogBackend::Create(CDialog& dialog) {
    // The dialog manager made the window and WM_INITDIALOG bound its controls already.
    dialog_ = &dialog;
}

void Win32DialogBackend::Bind(void* window) {
    std::lock_guard<std::recursive_mutex> guard(models_);
    // Set before the Sync calls below, which do nothing while it is false.
    bound_ = true;
    HWND dialogWindow = static_cast<HWND>(window);
    for (int id : dialog_->ControlIds()) {
        HWND control = GetDlgItem(dialogWindow, id);
        ControlModel* model = dialog_->GetDlgItem(id);
        // An id known to only one of the window and the model is left out.
        if (!control || !model) continue;
        controls_[id] = control;
        if (model->spec.kind == ControlKind::ListView && model->list)
            lists_[id] = std::make_unique<Win32ListView>(control, *model->list, models_);
    }
    // The first sync waits until every control and list is registered.
    for (const auto& [id, control] : controls_) Sync(id);
    Sync(CDialog::kTitleId);
}

void Win32DialogBackend::ControlChanged(int id) {
    if (OnWindowThread()) {
        Sync(id);
        return;
    }
    // Outside Invoke: the window's thread refreshes it from the model later.
    if (HWND window = static_cast<HWND>(window_.load()))
        PostMessageW(window, kSyncMessage, static_cast<WPARAM>(id), 0);
}

void Win32DialogBackend::Sync(int id) {
    HWND window = static_cast<HWND>(window_.load());
    // A change that comes before binding is not lost, as Bind ends by syncing all bound controls
    // and the title.
    if (!dialog_ || !window || !bound_) return;
    // Bind already holds this lock when it calls Sync, so the mutex has to be recursive.
    std::lock_guard<std::recursive_mutex> guard(models_);
    if (id == CDialog::kTitleId) {
        SetWindowTextW(window, Widen(dialog_->GetWindowText()).c_str());
        return;
    }
    HWND control = static_cast<HWND>(Control(id));
    const ControlModel* m = dialog_->GetDlgItem(id);
    if (!control || !m) return;

    const bool enabled = IsWindowEnabled(control) != FALSE;
    if (enabled != m->enabled) {
        // A disabled control keeps no focus: the keyboard goes on to the next one.
        if (!m->enabled && GetFocus() == control) SendMessageW(window, WM_NEXTDLGCTL, 0, FALSE);
        EnableWindow(control, m->enabled ? TRUE : FALSE);
    }
    // The style bit is read because IsWindowVisible is also false while the dialog itself is still
    // hidden, as in WM_INITDIALOG.
    const bool visible = (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0;
    if (visible != m->visible) ShowWindow(control, m->visible ? SW_SHOWNA : SW_HIDE);

    switch (m->spec.kind) {
        case ControlKind::ComboBox: {
            auto shown = shownItems_.find(id);
            // Refilled only when the items differ from those last put in. Resetting also drops the
            // selection, so CB_SETCURSEL follows outside this block.
            if (shown == shownItems_.end() || !SameItems(shown->second, m->items)) {
                SendMessageW(control, CB_RESETCONTENT, 0, 0);
                for (size_t i = 0; i < m->items.size(); ++i) {
                    const std::wstring text = Widen(m->items[i].text);
                    // CB_INSERTSTRING does not sort, so positions match the model's indexes; a
                    // negative result is an error and has no item to attach data to.
                    LRESULT at = SendMessageW(control, CB_INSERTSTRING, static_cast<WPARAM>(i),
                                              reinterpret_cast<LPARAM>(text.c_str()));
                    if (at >= 0)
                        SendMessageW(control, CB_SETITEMDATA, static_cast<WPARAM>(at), m->items[i].data);
                }
                shownItems_[id] = m->items;
            }
            // -1 clears the selection. The message raises no CBN_SELCHANGE, so it does not come
            // back through Command.
            SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(m->selection), 0);
            break;
        }
        case ControlKind::PushButton:
        case ControlKind::DefaultButton:
        case ControlKind::Static:
        case ControlKind::Edit:
        case ControlKind::GroupBox: {
            auto shown = shownText_.find(id);
            // Compared with the text last set, not with what the control holds now, so a sync for
            // another reason leaves what the user typed in an edit field alone.
            if (shown == shownText_.end() || shown->second != m->text) {
                SetWindowTextW(control, Widen(m->text).c_str());
                shownText_[id] = m->text;
            }
            break;
        }
        case ControlKind::ListView:
            if (Win32ListView* list = List(id)) list->Refresh();
            break;
        default:
            break;
    }
}

void Win32DialogBackend::Command(int id, int notification, void*) {
    // Enter arrives as IDOK and Esc as IDCANCEL even without such buttons, so both go straight to
    // the dialog instead of through a control model.
    if (id == IDOK) {
        if (notification == BN_CLICKED) dialog_->Ok();
        return;
    }
    if (id == IDCANCEL) {
        dialog_->Cancel();
        return;
    }
    ControlModel* m = dialog_->GetDlgItem(id);
    if (!m) return;
    switch (m->spec.kind) {
        case ControlKind::ComboBox:
            if (notification != CBN_SELCHANGE) return;
            {
                // The lock ends with this block, before dialog_->Command, so a handler that waits
                // for another thread does not hold it.
                std::lock_guard<std::recursive_mutex> guard(models_);
                HWND control = static_cast<HWND>(Control(id));
                // The message itself gives -1 when nothing is selected, the same value as for a
                // missing control.
                m->selection = control ? static_cast<int>(SendMessageW(control, CB_GETCURSEL, 0, 0)) : -1;
                ++m->revision;
            }
            dialog_->Command(id, kSelectionChanged);
            break;
        case ControlKind::PushButton:
        case ControlKind::DefaultButton:
            if (notification == BN_CLICKED) dialog_->Command(id, kButtonClicked);
            break;
        default:
            break;
    }
}

void Win32DialogBackend::Paint() {
    HWND window = static_cast<HWND>(window_.load());
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint have to be paired: they mark the area as drawn, and without them
    // WM_PAINT would keep coming.
    HDC dc = BeginPaint(window, &ps);
    SendMessageW(window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(window, &client);
    // Centres the icon: a client width of 160 and an icon of 32 give (160 - 32 + 1) / 2 = 64.
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    if (icon_) DrawIcon(dc, x, y, static_cast<HICON>(icon_));
    EndPaint(window, &ps);
}

intptr_t Win32DialogBackend::Handle(void* windowHandle, unsigned message, uintptr_t wParam, intptr_t lParam) {
    HWND window = static_cast<HWND>(windowHandle);
    switch (message) {
        case WM_INITDIALOG: {
            // Both are set before Bind and InitDialog, since Sync returns at once without window_
            // and ControlChanged needs the thread id to sync directly.
            window_ = window;
            windowThread_ = GetCurrentThreadId();
            HINSTANCE module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
            // Left from an earlier run of the same backend.
            if (smallIcon_) DestroyIcon(static_cast<HICON>(smallIcon_));
            icon_ = LoadIconW(module, MAKEINTRESOURCEW(kWindowIcon));
            smallIcon_ = LoadImageW(module, MAKEINTRESOURCEW(kWindowIcon), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0);
            if (icon_) SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
            if (smallIcon_)
                SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
            Bind(window);
            const bool focus = dialog_->InitDialog();
            // An EndModal that came after RunModal began but before window_ was set has only been
            // noted; it takes effect here.
            if (endPending_) EndDialog(window, endResult_);
            // TRUE lets the dialog manager place the focus, FALSE leaves it where InitDialog put
            // it.
            return focus ? TRUE : FALSE;
        }
        case kInvokeMessage: {
            auto* call = reinterpret_cast<Call*>(lParam);
            if (call->locked) {
                std::lock_guard<std::recursive_mutex> guard(models_);
                (*call->fn)();
            } else {
                (*call->fn)();
            }
            // Set once fn has returned, so that RunOnWindow does not run it again.
            call->done = true;
            return TRUE;
        }
        case kEndMessage:
            EndDialog(window, static_cast<INT_PTR>(wParam));
            return TRUE;
        case kSyncMessage:
            Sync(static_cast<int>(wParam));
            return TRUE;
        case WM_COMMAND:
            Command(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<void*>(lParam));
            return TRUE;
        case WM_CLOSE:
            dialog_->Cancel();
            return TRUE;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (!header) return FALSE;
            std::lock_guard<std::recursive_mutex> guard(models_);
            for (const auto& [id, list] : lists_) {
                if (list->Handle() != header->hwndFrom) continue;
                intptr_t result = 0;
                if (!list->OnNotify(header, &result)) return FALSE;
                // A dialog procedure's return value only says that the message was handled; the
                // list's own answer has to go through DWLP_MSGRESULT.
                SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
                return TRUE;
            }
            return FALSE;
        }
        case WM_PAINT:
            // The icon is drawn by hand only while minimized; FALSE leaves normal painting to the
            // system.
            if (!IsIconic(window)) return FALSE;
            Paint();
            return TRUE;
        case WM_QUERYDRAGICON:
            // One of the few messages whose answer a dialog procedure returns directly.
            return reinterpret_cast<intptr_t>(icon_);
        case WM_DESTROY: {
            // The lists let go of their controls while these still exist.
            std::lock_guard<std::recursive_mutex> guard(models_);
            lists_.clear();
            controls_.clear();
            // Without this a later window with the same ids would count as already up to date, and
            // its controls would stay unfilled.
            shownText_.clear();
            shownItems_.clear();
            bound_ = false;
            return FALSE;
        }
        case WM_NCDESTROY:
            // From now on RunOnWindow runs functions on the calling thread.
            window_ = nullptr;
            return FALSE;
        default:
            return FALSE;
    }
}

int Win32DialogBackend::ShowBox(const std::string& text, const std::string& caption, unsigned type) {
    const int answer =
        MessageBoxW(static_cast<HWND>(window_.load()), Widen(text).c_str(), Widen(caption).c_str(), type);
    // Zero means failure. The mask below drops icon bits, so MB_YESNO | MB_ICONERROR falls back to
    // IDNO, and MB_OKCANCEL to IDCANCEL.
    if (answer != 0) return answer;
    // The box could not be shown: the careful answer.
    return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDCANCEL;
}

int Win32DialogBackend::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
    int answer = IDCANCEL;
    // Runs without models_, because a box has its own message loop and would hold the lock until
    // the user answers. Capturing locals by reference works because RunOnWindow returns only after
    // the function has run.
    RunOnWindow([&] { answer = ShowBox(text, caption, type); }, false);
    return answer;
}

bool Win32DialogBackend::ShowFileOpen(const FileOpenRequest& request, std::string* path) {
    const std::wstring filter = FileOpenFilter(request.filter);
    const std::wstring extension = Widen(request.defaultExtension);
    std::vector<wchar_t> file(kPathUnits, L'\0');
    const std::wstring initial = Widen(request.initialName);
    // Copies at most 32767 units, so the last one stays NUL.
    initial.copy(file.data(), std::min<size_t>(initial.size(), file.size() - 1));

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = static_cast<HWND>(window_.load());
    ofn.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = kPathUnits;
    ofn.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    ofn.Flags = OFN_EXPLORER;
    if (request.fileMustExist) ofn.Flags |= OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    if (request.readOnlyTicked) ofn.Flags |= OFN_READONLY;
    {
        std::lock_guard<std::mutex> guard(record_);
        // Recorded before the dialog opens, because GetOpenFileNameW may change ofn.Flags; this
        // keeps what was asked for.
        lastFileOpen_ = FileOpenCall{filter, ofn.Flags, ofn.hwndOwner, ofn.lpstrDefExt != nullptr, initial};
    }
    if (GetOpenFileNameW(&ofn)) {
        *path = Narrow(file.data(), file.size());
        return true;
    }
    // Zero: the user cancelled; anything else is the dialog's own failure.
    if (const DWORD error = CommDlgExtendedError())
        ShowBox(Format("The file-open dialog failed (common dialog error 0x%04lx).",
                       static_cast<unsigned long>(error)),
                dialog_ ? dialog_->GetWindowText() : std::string(), MB_OK | MB_ICONERROR);
    return false;
}

bool Win32DialogBackend::FileOpen(const FileOpenRequest& request, std::string* path) {
    bool ok = false;
    RunOnWindow([&] { ok = ShowFileOpen(request, path); }, false);
    return ok;
}

int Win32DialogBackend::RunModal(CDialog& dialog) {
    dialog_ = &dialog;
    endPending_ = false;
    failure_.clear();
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    HINSTANCE module = module_ ? static_cast<HINSTANCE>(module_) : GetModuleHandleW(nullptr);
    const INT_PTR result = DialogBoxParamW(module, MAKEINTRESOURCEW(dialog.Template().id), nullptr,
                                           DialogProc, reinterpret_cast<LPARAM>(this));
    // Cleared before the drain below, so no new calls are sent to a window that is gone.
    window_ = nullptr;
    // A worker's call sent just before the window went may still be queued here, and this thread
    // may next wait for that worker: release it (it then runs the call itself).
    MSG pending;
    // The body is empty because PeekMessageW delivers sent messages itself; the filter leaves
    // posted ones in the queue.
    while (PeekMessageW(&pending, nullptr, 0, 0, PM_REMOVE | PM_QS_SENDMESSAGE)) {
    }
    windowThread_ = 0;
    if (result == -1) {
        failure_ = Format("the window (dialog %d) could not be created: system error %lu",
                          dialog.Template().id, static_cast<unsigned long>(GetLastError()));
        return -1;
    }
    // The dialog's own result wins if it has ended itself; otherwise the value given to EndDialog
    // counts.
    return dialog.Ended() ? dialog.Result() : static_cast<int>(result);
}

void Win32DialogBackend::EndModal(int result) {
    HWND window = static_cast<HWND>(window_.load());
    // Nothing to close yet: the request is kept for WM_INITDIALOG. RunModal clears the flag at its
    // start, so one made before that is dropped.
    if (!window) {
        endPending_ = true;
        endResult_ = result;
        return;
    }
    // Ended inside a sent message (a worker's call, another program's click), the window is
    // taken down from the modal loop instead: hiding it there can hold the sender for seconds.
    if (!OnWindowThread() || InSendMessage())
        PostMessageW(window, kEndMessage, static_cast<WPARAM>(result), 0);
    else
        EndDialog(window, result);
}

}  // namespace platform
