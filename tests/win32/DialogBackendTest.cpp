// The Win32 dialog backend end to end on the real dialog 102: a script thread drives a small
// CDialog while the test's thread runs the window, and helper threads answer the system's boxes
// by finding them and pressing their buttons by id.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Text.h"
#include "platform/dialog/Dialog.h"
#include "platform/win32/Win32DialogBackend.h"
#include "platform/win32/Win32Platform.h"
#include "ui/MainDialogTemplate.h"
#include "ui/Resource.h"
// After our headers: <windows.h> would rename their members.
#include <windows.h>
// After windows.h.
#include <commdlg.h>

#undef MessageBox
#undef GetWindowText
#undef SetWindowText

using platform::CDialog;
using platform::Win32DialogBackend;

namespace {

// An upper limit for a slow machine, not a delay: the waits end as soon as their condition holds.
constexpr auto kPatience = std::chrono::seconds(20);

// Polls until found() gives a window, or the patience runs out (then null).
HWND WaitFor(const std::function<HWND()>& found) {
    // The steady clock is not moved by changes to the system time, so the limit holds.
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
        if (HWND w = found()) return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

// A visible system dialog (#32770) owned by owner: a message box or the file-open dialog.
HWND OwnedDialog(HWND owner, const std::wstring& title = std::wstring()) {
    // EnumWindows passes a single LPARAM to its callback, and a lambda with captures cannot be
    // such a callback. The owner, the title and the result therefore travel in this struct, which
    // lives on the stack until EnumWindows returns.
    struct Search {
        HWND owner;
        const std::wstring* title;
        HWND found;
    } search{owner, &title, nullptr};
    EnumWindows(
        [](HWND w, LPARAM l) -> BOOL {
            auto* s = reinterpret_cast<Search*>(l);
            wchar_t cls[16] = {};
            GetClassNameW(w, cls, 16);
            // TRUE goes on to the next window and FALSE ends the search, so the first match wins.
            // Checking the owner keeps dialogs of other programs out, since they share the class
            // #32770.
            if (GetWindow(w, GW_OWNER) != s->owner || wcscmp(cls, L"#32770") != 0 || !IsWindowVisible(w))
                return TRUE;
            wchar_t text[256] = {};
            GetWindowTextW(w, text, 256);
            // An empty title accepts any dialog of the owner.
            if (!s->title->empty() && *s->title != text) return TRUE;
            s->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Cuts the text at 511 characters. For a window of another thread in this process the call waits
// for that thread to answer, so that thread must be handling messages.
std::wstring TextOf(HWND w) {
    wchar_t text[512] = {};
    GetWindowTextW(w, text, 512);
    return text;
}

// The dialog under test: the script runs once the window exists, then ends it.
class ScriptedDialog : public CDialog {
public:
    // The backend is held by reference and must outlive the dialog; the tests declare it first for
    // that reason.
    ScriptedDialog(Win32DialogBackend& backend, std::function<void(ScriptedDialog&)> script)
        : CDialog(MainDialogTemplate(), backend), backend_(backend), script_(std::move(script)) {}
    // The script uses this object and the locals of the test, so it must have ended before either
    // goes away. Destroying a thread that is still joinable would also end the whole process.
    ~ScriptedDialog() override {
        if (thread_.joinable()) thread_.join();
    }

    // Filled on the window's thread without a lock. A script reads it inside Ui, and the test
    // reads it after DoModal.
    std::vector<std::pair<int, int>> commands;  // id, notification
    int oks = 0, cancels = 0;
    bool endOnCommand = true;  // false: Quit and Cancel are only counted
    DWORD windowThread = 0;

protected:
    bool OnInitDialog() override {
        CDialog::OnInitDialog();
        windowThread = GetCurrentThreadId();
        // Started last, when the base class has set up the dialog and windowThread is known,
        // because the script may use both at once.
        thread_ = std::thread([this] { script_(*this); });
        return true;
    }
    void OnCommand(int id, int notification) override { commands.emplace_back(id, notification); }
    void OnOK() override {
        // Counted before the decision to end, so a test can press Quit several times in one dialog
        // by clearing endOnCommand.
        ++oks;
        if (endOnCommand) CDialog::OnOK();
    }
    void OnCancel() override {
        ++cancels;
        if (endOnCommand) CDialog::OnCancel();
    }

private:
    Win32DialogBackend& backend_;
    std::function<void(ScriptedDialog&)> script_;
    std::thread thread_;
};

// Gives null once the dialog has ended, so scripts fetch the handle while the window still exists.
HWND Window(Win32DialogBackend& backend) {
    return static_cast<HWND>(backend.Window());
}

HWND Item(Win32DialogBackend& backend, int id) {
    return static_cast<HWND>(backend.Control(id));
}

}  // namespace

// The two vectors need no lock because all 50 calls run on the window's thread. The script ends
// the dialog only after the last of them, so DoModal returns with both lists complete.
TEST(Win32DialogBackend, InvokeFromWorkersRunsOnTheWindowThreadInOrder) {
    Win32DialogBackend backend;
    std::vector<int> order;
    std::vector<DWORD> threads;
    ScriptedDialog dlg(backend, [&](ScriptedDialog& d) {
        for (int i = 0; i < 50; ++i)
            d.Ui([&, i] {
                order.push_back(i);
                threads.push_back(GetCurrentThreadId());
            });
        d.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    for (DWORD t : threads) EXPECT_EQ(t, dlg.windowThread);
    EXPECT_EQ(backend.Window(), nullptr);

    // With the window gone, a late call still runs (on its own thread) instead of being lost.
    bool ran = false;
    // Invoke is called on the backend itself, after DoModal has returned. The join makes the
    // result visible here and would hang if the call waited for a window that is gone.
    std::thread late([&] { backend.Invoke([&] { ran = true; }); });
    late.join();
    EXPECT_TRUE(ran);
}

TEST(Win32DialogBackend, CallsRacingTheWindowsEndAreNotLost) {
    Win32DialogBackend backend;
    // Atomic because a call may run on the window's thread or, once the window is gone, on the
    // script's own.
    std::atomic<int> ran{0};
    std::atomic<bool> finished{false};
    ScriptedDialog dlg(backend, [&](ScriptedDialog& d) {
        // Ending the dialog first is the point of the test: it makes the 300 calls below overlap
        // with the window going away.
        d.EndDialog(IDCANCEL);
        // Some of these reach the window, some arrive as it goes, the rest find it gone.
        for (int i = 0; i < 300; ++i) d.Ui([&] { ++ran; });
        finished = true;
    });
    dlg.DoModal();
    // The window's thread no longer pumps: a call left queued for it would hold the worker.
    const auto until = std::chrono::steady_clock::now() + kPatience;
    // Waits here with a limit instead of leaving it to the destructor, whose join has none.
    while (!finished && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!finished) {
        std::fprintf(stderr, "a worker is stuck in a call to the closed window\n");
        // Returning normally would run the dialog's destructor, which joins the stuck thread and
        // hangs. _Exit skips destructors, so the test run fails instead of standing still.
        std::_Exit(1);
    }
    EXPECT_EQ(ran.load(), 300);
}

TEST(Win32DialogBackend, ControlsFollowTheirModels) {
    Win32DialogBackend backend;
    // Filled by the script and checked after DoModal. The start values differ from the expected
    // ones, so a value that was never read fails its check; -2 also differs from the -1 a combo
    // gives for no selection.
    struct Seen {
        std::wstring status, title, comboText;
        bool loadEnabled = true, loopVisible = false;
        LRESULT comboCount = 0, comboSelection = -2, comboData = 0;
        LRESULT dragIcon = 0, windowIcon = 0;
    } seen;
    ScriptedDialog dlg(backend, [&](ScriptedDialog& d) {
        // Each model is changed first and then announced with Changed, which brings the real
        // control into line with it. The values are read back from the controls in a second Ui
        // call, after this one has finished.
        d.Ui([&] {
            // The last two bytes are one UTF-8 character outside ASCII, which shows that the text
            // is converted on its way to the window.
            d.GetDlgItem(IDC_STATUS_LINE)->text = "Programming 02.5C.A7.01.00.10 \xc3\xa9";
            d.Changed(IDC_STATUS_LINE);
            d.GetDlgItem(IDC_LOAD)->enabled = false;
            d.Changed(IDC_LOAD);
            d.GetDlgItem(IDC_PROGRAM_LOOP)->visible = true;
            d.Changed(IDC_PROGRAM_LOOP);
            auto* combo = d.GetDlgItem(IDC_NETWORK_COMBO);
            // The number beside each text is the item's data. With 7 at index 1, data and index
            // cannot be confused in the checks.
            combo->items = {{"02.5C.A7.00.00.01", 0}, {"02.5C.A7.00.00.02", 7}};
            combo->selection = 1;
            d.Changed(IDC_NETWORK_COMBO);
        });
        // Called outside Ui on purpose: the title can be set directly from a worker.
        d.SetWindowText("Corvalinta Firmware Updater v9.9");
        d.Ui([&] {
            seen.status = TextOf(Item(backend, IDC_STATUS_LINE));
            seen.title = TextOf(Window(backend));
            seen.dragIcon = SendMessageW(Window(backend), WM_QUERYDRAGICON, 0, 0);
            seen.windowIcon = SendMessageW(Window(backend), WM_GETICON, ICON_BIG, 0);
            seen.loadEnabled = IsWindowEnabled(Item(backend, IDC_LOAD));
            // The style, not IsWindowVisible: the dialog itself may not be shown yet.
            seen.loopVisible = (GetWindowLongW(Item(backend, IDC_PROGRAM_LOOP), GWL_STYLE) & WS_VISIBLE) != 0;
            HWND combo = Item(backend, IDC_NETWORK_COMBO);
            seen.comboCount = SendMessageW(combo, CB_GETCOUNT, 0, 0);
            seen.comboSelection = SendMessageW(combo, CB_GETCURSEL, 0, 0);
            seen.comboData = SendMessageW(combo, CB_GETITEMDATA, 1, 0);
            wchar_t text[64] = {};
            // This message copies the text without knowing the size of the buffer. The item has 17
            // characters and its terminator, so 64 are enough.
            SendMessageW(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text));
            seen.comboText = text;
        });
        d.EndDialog(IDCANCEL);
    });
    dlg.DoModal();
    EXPECT_EQ(platform::Narrow(seen.status.c_str()), "Programming 02.5C.A7.01.00.10 \xc3\xa9");
    EXPECT_EQ(seen.title, L"Corvalinta Firmware Updater v9.9");
    // The window's icon is the one dragged and drawn when minimised.
    EXPECT_NE(seen.dragIcon, 0);
    EXPECT_EQ(seen.dragIcon, seen.windowIcon);
    EXPECT_FALSE(seen.loadEnabled);
    EXPECT_TRUE(seen.loopVisible);
    EXPECT_EQ(seen.comboCount, 2);
    EXPECT_EQ(seen.comboSelection, 1);
    EXPECT_EQ(seen.comboData, 7);
    EXPECT_EQ(seen.comboText, L"02.5C.A7.00.00.02");
}

TEST(Win32DialogBackend, CommandsReachTheDialog) {
    Win32DialogBackend backend;
    int selectionSeen = -2;
    ScriptedDialog dlg(backend, [&](ScriptedDialog& d) {
        d.Ui([&] {
            auto* combo = d.GetDlgItem(IDC_ADAPTER_COMBO);
            combo->items = {{"Ethernet 1", 0}, {"Ethernet 2", 1}};
            combo->selection = 0;
            d.Changed(IDC_ADAPTER_COMBO);
        });
        HWND window = Window(backend);
        // SendMessage returns only after the window's thread has handled the click, so the
        // commands arrive in the order written here.
        SendMessageW(Item(backend, IDC_LOAD), BM_CLICK, 0, 0);
        // The user picks another adapter: the combo tells its parent.
        SendMessageW(Item(backend, IDC_ADAPTER_COMBO), CB_SETCURSEL, 1, 0);
        // Setting the selection by message does not notify the parent, unlike a choice made by the
        // user. The notification is therefore sent by hand, with the control's id in the low word
        // and the event in the high word.
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_ADAPTER_COMBO, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(Item(backend, IDC_ADAPTER_COMBO)));
        d.Ui([&] { selectionSeen = d.GetDlgItem(IDC_ADAPTER_COMBO)->selection; });
        SendMessageW(Item(backend, IDC_QUIT), BM_CLICK, 0, 0);  // Quit: OnOK ends the dialog
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(selectionSeen, 1);
    // Filling the combo through its model adds no command, and Quit goes to OnOK instead of
    // OnCommand. That leaves the click on Load and the new selection.
    ASSERT_EQ(dlg.commands.size(), 2u);
    EXPECT_EQ(dlg.commands[0], std::make_pair(IDC_LOAD, int(platform::kButtonClicked)));
    EXPECT_EQ(dlg.commands[1], std::make_pair(IDC_ADAPTER_COMBO, int(platform::kSelectionChanged)));
    EXPECT_EQ(dlg.oks, 1);
    EXPECT_EQ(dlg.cancels, 0);
}

TEST(Win32DialogBackend, EnterIsQuitUnlessAnotherButtonHasTheFocus) {
    Win32DialogBackend backend;
    struct Case {
        int focus;
        WPARAM key;
        int oks, cancels;
        size_t commands;
    };
    // The counts are totals since the dialog opened. Enter on the combo counts as Quit (1, 0, 0),
    // Enter on Load adds a command but no second Quit (1, 0, 1), and Escape adds a cancel (1, 1,
    // 1).
    const Case cases[] = {
        {IDC_ADAPTER_COMBO, VK_RETURN, 1, 0, 0},
        {IDC_LOAD, VK_RETURN, 1, 0, 1},
        {IDC_QUIT, VK_ESCAPE, 1, 1, 1},
    };
    std::vector<std::string> failures;
    ScriptedDialog dlg(backend, [&](ScriptedDialog& d) {
        HWND window = Window(backend);
        if (!WaitFor([&] { return IsWindowVisible(window) ? window : nullptr; })) {
            failures.push_back("the dialog was never shown");
        } else {
            for (const Case& c : cases) {
                // With TRUE as the last argument the message takes a window handle. It also moves
                // the default button along with the focus, which a plain SetFocus would not do.
                SendMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(backend, c.focus)), TRUE);
                // Posted and not sent: the keys must pass through the message loop, where the
                // dialog turns Enter and Escape into commands. A sent message would go straight to
                // the control.
                PostMessageW(Item(backend, c.focus), WM_KEYDOWN, c.key, 0);
                PostMessageW(Item(backend, c.focus), WM_KEYUP, c.key, 0);
                // Counted on the window's thread; read there.
                auto reached = [&] {
                    bool done = false;
                    d.Ui([&] {
                        done = d.oks == c.oks && d.cancels == c.cancels && d.commands.size() == c.commands;
                    });
                    return done ? window : nullptr;
                };
                // The keys are handled some time after they are posted, so the totals are polled.
                // A miss is recorded, and the script goes on so that the dialog is still closed.
                if (!WaitFor(reached))
                    failures.push_back("key " + std::to_string(c.key) + " on " + std::to_string(c.focus));
            }
        }
        d.Ui([&] { d.endOnCommand = true; });
        d.EndDialog(IDCANCEL);
    });
    // Set before the window exists; otherwise the first Enter would end the dialog before the
    // other keys are tried.
    dlg.endOnCommand = false;
    dlg.DoModal();
    // front() is evaluated only when the expectation fails, and then the list has an entry.
    EXPECT_TRUE(failures.empty()) << failures.front();
    ASSERT_EQ(dlg.commands.size(), 1u);
    EXPECT_EQ(dlg.commands[0].first, IDC_LOAD);
}

TEST(Win32DialogBackend, EscapeAndCloseAreCancel) {
    for (UINT message : {UINT(WM_COMMAND), UINT(WM_CLOSE)}) {
        Win32DialogBackend backend;
        // The script does not end the dialog itself. DoModal returns only because the posted
        // message is treated as a cancel.
        ScriptedDialog dlg(backend, [&](ScriptedDialog&) {
            if (message == WM_COMMAND)
                PostMessageW(Window(backend), WM_COMMAND, IDCANCEL, 0);  // what Escape sends
            else
                PostMessageW(Window(backend), WM_CLOSE, 0, 0);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL) << message;
        EXPECT_EQ(dlg.cancels, 1) << message;
        EXPECT_EQ(dlg.oks, 0) << message;
    }
}

TEST(Win32DialogBackend, MessageBoxIsOwnedByTheWindowAndAnsweredByItsButtons) {
    Win32DialogBackend backend;
    int answer = 0;
    std::wstring boxTitle;
    int invokesDuringBox = 0;
    ScriptedDialog dlg(backend, [&](ScriptedDialog& d) {
        HWND window = Window(backend);
        // MessageBox holds the script until it is answered, so a second thread has to find the box
        // and press its button.
        std::thread helper([&] {
            HWND box = WaitFor([&] { return OwnedDialog(window); });
            if (!box) return;
            boxTitle = TextOf(box);
            // Another worker's calls still get through while the box holds its own.
            std::thread other([&] {
                for (int i = 0; i < 10; ++i) d.Ui([&] { ++invokesDuringBox; });
            });
            // Joined before the answer is posted, so all ten calls are finished while the box is
            // still open.
            other.join();
            // No is not the default button of this box, so an answer of IDNO must come from this
            // press.
            PostMessageW(box, WM_COMMAND, IDNO, 0);
        });
        answer = d.MessageBox("Restart the devices now?", "Corvalinta", MB_YESNO | MB_ICONQUESTION);
        helper.join();
        d.EndDialog(IDCANCEL);
    });
    dlg.DoModal();
    EXPECT_EQ(boxTitle, L"Corvalinta");
    EXPECT_EQ(answer, IDNO);
    EXPECT_EQ(invokesDuringBox, 10);
}

TEST(Win32DialogBackend, FileOpenGetsTheFilterAndGivesTheChosenPath) {
    // A file whose name is not ASCII, so the path must come back as UTF-8.
    wchar_t folder[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
    // The process id keeps two test runs at the same time from using the same file.
    const std::wstring file =
        std::wstring(folder) + L"cv-open-\u00e9-" + std::to_wstring(GetCurrentProcessId()) + L".rbt";
    // The file has to exist, because the dialog is opened with OFN_FILEMUSTEXIST and would not
    // accept the name otherwise.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);

    const std::string filter =
        "I2C & JTAG Firmware files (*.rbt;*.xlx)|*.rbt;*.xlx|I2C Firmware files (*.rbt)|*.rbt|JTAG Firmware "
        "files "
        "(*.xlx)|*.xlx||";
    Win32DialogBackend backend;
    bool chosen = false, cancelled = true;
    std::string path;
    bool sawDialog = false;
    ScriptedDialog dlg(backend, [&](ScriptedDialog& d) {
        HWND window = Window(backend);
        platform::FileOpenRequest request;
        request.filter = filter;
        // FileOpen blocks the script like a message box does, so this thread enters the name and
        // confirms it.
        std::thread answerer([&] {
            HWND open = WaitFor([&] { return OwnedDialog(window); });
            if (!open) return;
            sawDialog = true;
            // The name field: a combo box (cmb13) in newer dialogs, an edit (edt1) in older ones.
            for (int id : {0x47c, 0x480}) SetDlgItemTextW(open, id, file.c_str());
            PostMessageW(open, WM_COMMAND, IDOK, 0);
        });
        chosen = d.FileOpen(request, &path);
        answerer.join();

        // The first dialog has closed by now, since FileOpen returned and its helper was joined.
        // The search can therefore only find the second one.
        std::thread canceller([&] {
            HWND open = WaitFor([&] { return OwnedDialog(window); });
            if (open) PostMessageW(open, WM_COMMAND, IDCANCEL, 0);
        });
        std::string unchanged = "untouched";
        cancelled = !d.FileOpen(request, &unchanged);
        canceller.join();
        d.EndDialog(IDCANCEL);
    });
    dlg.DoModal();
    // Deleted before the checks, because a failing ASSERT would leave the test and the file
    // behind.
    DeleteFileW(file.c_str());

    ASSERT_TRUE(sawDialog) << "no file-open dialog appeared";
    EXPECT_TRUE(chosen);
    EXPECT_EQ(path, platform::Narrow(file.c_str()));
    EXPECT_TRUE(cancelled);

    const Win32DialogBackend::FileOpenCall call = backend.LastFileOpen();
    // The length must be given, as a constructor without it would stop at the first NUL. Each bar
    // becomes one NUL, so the narrow filter has the same number of characters; the 1 taken off is
    // its own terminator.
    const std::wstring expected(
        L"I2C & JTAG Firmware files (*.rbt;*.xlx)\0*.rbt;*.xlx\0I2C Firmware files (*.rbt)\0*.rbt\0JTAG "
        L"Firmware files "
        L"(*.xlx)\0*.xlx\0\0",
        sizeof("I2C & JTAG Firmware files (*.rbt;*.xlx)|*.rbt;*.xlx|I2C Firmware files (*.rbt)|*.rbt|JTAG "
               "Firmware files "
               "(*.xlx)|*.xlx||") -
            1);
    EXPECT_EQ(call.filter, expected);
    EXPECT_TRUE(call.flags & OFN_FILEMUSTEXIST);
    EXPECT_TRUE(call.flags & OFN_READONLY);
    EXPECT_FALSE(call.flags & OFN_HIDEREADONLY);
    EXPECT_FALSE(call.defaultExtension);
    EXPECT_TRUE(call.initialName.empty());
    EXPECT_NE(call.owner, nullptr);
}

TEST(Win32DialogBackend, FileOpenFilterAlwaysEndsTheList) {
    struct Case {
        const char* filter;
        std::wstring expected;
    };
    // The list for the system ends with two NULs, whether the filter has no, one or two bars at
    // its end. The 15 characters are 9 for the name, a NUL, 3 for the pattern and the two NULs. An
    // empty filter stays empty.
    const Case cases[] = {
        {"", std::wstring()},
        {"All (*.*)|*.*||", std::wstring(L"All (*.*)\0*.*\0\0", 15)},
        {"All (*.*)|*.*", std::wstring(L"All (*.*)\0*.*\0\0", 15)},
        {"All (*.*)|*.*|", std::wstring(L"All (*.*)\0*.*\0\0", 15)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Win32DialogBackend::FileOpenFilter(c.filter), c.expected) << c.filter;
}
