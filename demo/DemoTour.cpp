// The demo tour: the program's window walked through a scripted demo (load a file, tick the
// devices, program, verify, quit), saving screenshots. Only scripts/demo runs it; the shipped
// program has no tour.
//   corvalinta-demo-tour --shots FOLDER --file FIRMWARE [Qt options]
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "ProgramMain.h"
#include "platform/BuiltinVersionResource.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "platform/SystemdServiceManager.h"
#include "platform/qt/Artwork.h"
#include "platform/qt/QtDialogBackend.h"
#include "platform/qt/QtTour.h"
#include "ui/Resource.h"
#include "update/Transcript.h"

namespace {

using platform::CDialog;
using platform::ListCtrlModel;
using platform::QtTour;

// The value is copied out through the capture, so it is a snapshot that may be stale by the next
// call. The id must name a control of the window, as the result of GetDlgItem is used unchecked.
bool Enabled(QtTour& tour, int id) {
    bool enabled = false;
    tour.Read([&](CDialog& d) { enabled = d.GetDlgItem(id)->enabled; });
    return enabled;
}

std::string Text(QtTour& tour, int id) {
    std::string text;
    tour.Read([&](CDialog& d) { text = d.GetDlgItem(id)->text; });
    return text;
}

// True once a run has been seen to start (Load disabled) and to end again.
std::function<bool()> RunEnded(QtTour& tour) {
    // Load is enabled before a run as well as after it, so its state alone cannot show the end.
    // Enabled, disabled, enabled over three calls gives false, false, true. The flag is shared
    // because std::function may be copied, while each call of RunEnded makes a new flag for a new
    // run.
    auto seenRunning = std::make_shared<bool>(false);
    return [&tour, seenRunning] {
        bool load = Enabled(tour, IDC_LOAD);
        if (!load) *seenRunning = true;
        return *seenRunning && load;
    };
}

// Prints the status line whenever it changes, so that a long run shows how it goes.
std::function<void()> StatusEcho(QtTour& tour) {
    // The last text is shared by the copies of this function that several steps hold, so a line
    // printed in one step is not printed again in the next. It starts empty, so an empty status
    // line prints nothing at first.
    auto last = std::make_shared<std::string>();
    return [&tour, last] {
        std::string now = Text(tour, IDC_STATUS_LINE);
        if (now == *last) return;
        *last = now;
        std::fprintf(stderr, "demo tour:   %s\n", now.c_str());
    };
}

// Sets the answers to message boxes, then queues the steps in order. Each step has a condition to
// wait for and an action. The lambdas outlive this call, so what they share sits behind shared
// pointers, and the tour, held by reference, must outlive them.
void AddTour(QtTour& tour, const std::string& file) {
    // Rows of the device list, filled by the "file loaded" step and read by the steps after it.
    auto targets = std::make_shared<std::set<int>>();
    auto echo = StatusEcho(tour);
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // kept: "a/b.bit" and "b.bit" both give "b.bit".
    const std::string fileName = file.substr(file.find_last_of('/') + 1);

    // Boxes are told apart by how their text starts, so a change to these words in the program
    // must be made here too. A text that is not listed fails the tour, and Ok is still returned
    // because the box needs a button.
    tour.answer = [&tour](const QString& text, QMessageBox::Icon icon) {
        QWidget* box = QApplication::activeModalWidget();
        if (text.startsWith("WARNING: This operation will disrupt")) {
            tour.Screenshot("01-confirmation", box);
            return QMessageBox::Ok;
        }
        if (text.startsWith("You are about to Update Device(s)")) {
            tour.Screenshot("05-confirm-update", box);
            return QMessageBox::Ok;
        }
        if (text.startsWith("VORiruvu service Is about to be stopped")) return QMessageBox::Yes;
        if (text.startsWith("All devices successfully updated")) return QMessageBox::Ok;
        if (text.startsWith("You need administrator privileges\nto perform a device firmware update") &&
            icon == QMessageBox::Warning)
            tour.Fail("the demo needs administrator rights (run it as root or through scripts/demo)");
        tour.Fail("unexpected message: " + text.toStdString());
        return QMessageBox::Ok;
    };
    tour.ChooseFile(file, "03-open-file");

    // The tests run in this order because there may be no modal widget yet, and the Load button is
    // read only once the window is visible.
    auto windowShown = [&tour] {
        QWidget* w = QApplication::activeModalWidget();
        return w && w->isVisible() && Enabled(tour, IDC_LOAD);
    };
    tour.Add("window ready", windowShown, [&tour] { tour.Screenshot("02-ready"); });
    // Needs no wait of its own, since the step before has already waited for the Load button.
    tour.Add(
        "load the sample file", [] { return true; }, [&tour] { tour.Click(IDC_LOAD); });
    // The first cell of the file list must show the name without its folder, and Program must be
    // enabled, before the device rows are compared.
    tour.Add(
        "file loaded",
        [&tour, fileName] {
            std::string shown;
            tour.Read([&](CDialog& d) { shown = d.GetList(kFileList)->GetCellText(0, 0); });
            return shown == fileName && Enabled(tour, IDC_PROGRAM_DEVICE);
        },
        [&tour, targets] {
            tour.Screenshot("04-loaded");
            // The targets: enabled rows whose technology, product and firmware id match the file.
            tour.Read([&](CDialog& d) {
                const ListCtrlModel& devices = *d.GetList(kDeviceList);
                const ListCtrlModel& files = *d.GetList(kFileList);
                for (int row = 0; row < devices.RowCount(); ++row) {
                    // The same column numbers are used in both lists, so the two must keep these
                    // columns in step. One differing text is enough to leave the row out.
                    bool match = devices.IsRowEnabled(row);
                    for (int column : {1, 3, 5})
                        match = match && devices.GetCellText(row, column) == files.GetCellText(0, column);
                    if (match) targets->insert(row);
                }
            });
            // An empty set has to fail here, because allTicked and greenTargets start from true
            // and would pass with no rows to look at.
            if (targets->empty()) tour.Fail("no device on the network matches the sample file");
            for (int row : *targets) tour.ClickCell(kDeviceList, row, 0);
        });
    // Can be built before the targets are known, because it reads the shared set each time it is
    // called.
    auto allTicked = [&tour, targets] {
        bool all = true;
        tour.Read([&](CDialog& d) {
            for (int row : *targets) all = all && d.GetList(kDeviceList)->GetCellTickState(row, 0) == 1;
        });
        return all;
    };
    // Program is clicked only after the ticks show in the list, not straight after the cell
    // clicks.
    tour.Add("devices ticked", allTicked, [&tour] {
        tour.Screenshot("04-ticked");
        tour.Click(IDC_PROGRAM_DEVICE);
    });
    // Waits for a progress bar in column 6 that is well under way, so that the screenshot shows
    // one: 39 is too early, 40 to 89 will do, 90 is too late. A bar in any row counts, not just in
    // a target row.
    tour.Add(
        "programming",
        [&tour, echo] {
            echo();
            bool moving = false;
            tour.Read([&](CDialog& d) {
                const ListCtrlModel& list = *d.GetList(kDeviceList);
                for (int row = 0; row < list.RowCount(); ++row) {
                    // A row may have no cell here, so the pointer is tested before its progress is
                    // read.
                    const ListCtrlModel::Cell* cell = list.GetCell(row, 6);
                    moving = moving ||
                             (cell && cell->progressActive && cell->progress >= 40 && cell->progress < 90);
                }
            });
            return moving;
        },
        [&tour] { tour.Screenshot("06-programming"); }, 120000);
    // Pure green in column 0 is taken as the sign of success for a row. One target of another
    // colour fails the tour, and the argument completes the message.
    auto greenTargets = [&tour, targets](const char* what) {
        bool green = true;
        tour.Read([&](CDialog& d) {
            for (int row : *targets)
                green = green &&
                        d.GetList(kDeviceList)->GetCell(row, 0)->backColor == platform::MakeRgb(0, 255, 0);
        });
        if (!green) tour.Fail(std::string("a device was not ") + what);
    };
    // This flag belongs to the programming run. The verify step below makes its own, otherwise the
    // finished programming run would already count as the end of the verify run.
    auto ended = RunEnded(tour);
    auto endedEchoing = [ended, echo] {
        echo();
        return ended();
    };
    tour.Add(
        "programmed", endedEchoing,
        [&tour, targets, greenTargets] {
            greenTargets("programmed");
            tour.Screenshot("07-programmed");
            // The verify run needs ticked rows too, and the next step waits until these ticks show
            // before it clicks Verify.
            for (int row : *targets) tour.ClickCell(kDeviceList, row, 0);
        },
        180000);
    tour.Add("ticked again", allTicked, [&tour] { tour.Click(IDC_VERIFY_DEVICE); });
    tour.Add(
        "verified",
        [verifyEnded = RunEnded(tour), echo] {
            echo();
            return verifyEnded();
        },
        [&tour, greenTargets] {
            greenTargets("verified");
            // rfind with position 0 looks only at the start of the text, so this is a prefix test
            // and the rest of the status line may vary.
            if (Text(tour, IDC_STATUS_LINE).rfind("Comparing Target Device And", 0) != 0)
                tour.Fail("the verify run ended with \"" + Text(tour, IDC_STATUS_LINE) + "\"");
            tour.Screenshot("08-verified");
            tour.Click(IDC_QUIT);
        },
        180000);
}

}  // namespace

// Takes the tour's two options out of argv and closes the gaps, so that the program and Qt see
// just the rest. With "tour --shots s -style x --file f" what remains is "tour -style x" and argc
// is 3.
int main(int argc, char** argv) {
    std::string shots, file;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option at the very end has no value to take. It stays in argv, and if its value was
        // not given earlier the usage text follows.
        if ((arg == "--shots" || arg == "--file") && i + 1 < argc) {
            (arg == "--shots" ? shots : file) = argv[++i];
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    if (shots.empty() || file.empty()) {
        std::fprintf(stderr, "usage: corvalinta-demo-tour --shots FOLDER --file FIRMWARE [Qt options]\n");
        return 2;
    }
    // Declared out here because one hook creates the tour and the other reads it after the window
    // has had its run. It must live until RunUpdaterProgram returns.
    std::unique_ptr<QtTour> tour;
    ProgramExtras extras;
    extras.beforeWindow = [&](platform::QtDialogBackend& backend) {
        // A native file dialog is not made of Qt widgets, so the tour could not work it.
        backend.SetNativeFileDialog(false);
        tour = std::make_unique<QtTour>(backend, shots);
        AddTour(*tour, file);
        // Started last, when the answers and all steps are in place.
        tour->Start();
        return 0;
    };
    extras.exitCode = [&] { return tour ? tour->ExitCode() : 0; };
    return RunUpdaterProgram(argc, argv, extras);
}
