// The program and verify runs: the command handlers, the worker threads and RunUpdate, which
// takes the ticked devices one after the other through identification, compatibility, the
// engine of the loaded file, the row marks and, at the end, the summary and the restarts.
#include <algorithm>
#include <array>
#include <atomic>

#include "app/FirmwareUpdaterDlg.h"
#include "app/RunPass.h"
#include "device/InterfaceRegisters.h"
#include "device/Products.h"
#include "platform/Text.h"
#include "ui/Resource.h"
#include "update/EngineSteps.h"

using platform::Format;

namespace {

constexpr platform::Rgb kBlack = platform::MakeRgb(0, 0, 0);
constexpr platform::Rgb kRed = platform::MakeRgb(255, 0, 0);
constexpr platform::Rgb kGreen = platform::MakeRgb(0, 255, 0);
constexpr unsigned kWarning = platform::MB_OK | platform::MB_ICONEXCLAMATION;
constexpr uint16_t kRestartBit = 0x10;

bool HasUsableImage(const CFirmwareUpdaterDlg& dlg) {
    const FirmwareImage& image = dlg.Firmware;
    if (!dlg.Run.ImageLoaded) return false;
    if (image.IsXlx) return image.XlxStream && image.XlxStreamLength > 0;
    if (!image.Bitstream[0] || image.ImageWordCount == 0) return false;
    return image.EepromKind == 5 || image.ImagePageCount > 0;
}

void StartWorker(CFirmwareUpdaterDlg& dlg, std::unique_ptr<platform::WorkerThread>& slot,
                 uint32_t (*proc)(CFirmwareUpdaterDlg*)) {
    slot.reset();  // the previous worker of this kind has ended: commands are disabled during runs
    dlg.Run.WorkerActive = true;
    slot = std::make_unique<platform::WorkerThread>([&dlg, proc] {
        proc(&dlg);
        dlg.Run.WorkerActive = false;
    });
}

}  // namespace

uint32_t LoopModeOf(CFirmwareUpdaterDlg& dlg) {
    return std::atomic_ref<uint32_t>(dlg.Run.LoopMode).load();
}
static void SetLoopMode(CFirmwareUpdaterDlg& dlg, uint32_t on) {
    std::atomic_ref<uint32_t>(dlg.Run.LoopMode).store(on);
}

void MarkRow(CFirmwareUpdaterDlg& dlg, int row, bool succeeded) {
    for (int column = 0; column < kListColumns; ++column)
        dlg.SetCellColors(kDeviceList, row, column, nullptr, kBlack, succeeded ? kGreen : kRed);
}

bool CFirmwareUpdaterDlg::IsRunActive() const {
    // The flag first: a worker asking must not read the handles the window thread is storing.
    if (Run.WorkerActive.load()) return true;
    return (Run.ProgramThread && Run.ProgramThread->IsRunning()) ||
           (Run.VerifyThread && Run.VerifyThread->IsRunning());
}

void CFirmwareUpdaterDlg::WaitForWorkers() {
    if (Run.ProgramThread) Run.ProgramThread->Join();
    if (Run.VerifyThread) Run.VerifyThread->Join();
}

void CFirmwareUpdaterDlg::OnProgramDevice() {
    if (IsRunActive()) return;  // one run at a time
    SetLoopMode(*this, 0);
    Run.AskTechnologyChange = 1;
    StartWorker(*this, Run.ProgramThread, &ProgramThreadProc);
}

void CFirmwareUpdaterDlg::OnVerifyDevice() {
    if (IsRunActive()) return;
    SetLoopMode(*this, 0);
    StartWorker(*this, Run.VerifyThread, &VerifyThreadProc);
}

void CFirmwareUpdaterDlg::OnProgramDeviceLoop() {
    if (LoopModeOf(*this) == 1) {
        // Stop: the pass in progress completes, then the run ends and enables the button again.
        SetLoopButtonText("Program Device Loop");
        SetLoopMode(*this, 0);
        EnableCommand(IDC_PROGRAM_LOOP, false);
        return;
    }
    if (IsRunActive()) return;
    SetLoopButtonText("Stop");
    SetLoopMode(*this, 1);
    Run.PassCount = 0;
    SetPassCounterText(Format("%d", Run.PassCount));
    Run.AskTechnologyChange = 1;
    StartWorker(*this, Run.ProgramThread, &ProgramThreadProc);
}

uint32_t CFirmwareUpdaterDlg::ProgramThreadProc(CFirmwareUpdaterDlg* window) {
    window->RunUpdate(false);
    return 0;
}

uint32_t CFirmwareUpdaterDlg::VerifyThreadProc(CFirmwareUpdaterDlg* window) {
    window->RunUpdate(true);
    return 0;
}

namespace {

// The checks before the first pass; false when the run stops there.
bool MayStart(CFirmwareUpdaterDlg& dlg, bool verifyOnly, int rows) {
    if (!verifyOnly && !dlg.AdministratorFlag) {
        dlg.MessageBox(
            "You need administrator privileges\nto perform a device firmware update.\nContact your "
            "administrator.",
            std::string(), kWarning);
        return false;
    }
    bool anyTicked = false;
    for (int j = 0; j < rows && !anyTicked; ++j) anyTicked = dlg.GetCellTickState(kDeviceList, j, 0) == 1;
    if (!anyTicked) {
        dlg.MessageBox("No Target Device Selected", std::string(), kWarning);
        return false;
    }
    if (!HasUsableImage(dlg)) {
        dlg.MessageBox("No Firmware File Loaded\nLoad a valid \"RBT or XLX\" file before updating devices.",
                       std::string(), kWarning);
        return false;
    }
    if (!verifyOnly && LoopModeOf(dlg) == 0 &&
        dlg.MessageBox("You are about to Update Device(s)", std::string(),
                       platform::MB_OKCANCEL | platform::MB_ICONEXCLAMATION) != platform::IDOK)
        return false;
    return true;
}

}  // namespace

DeviceOutcome RunEngineSteps(EngineContext& ctx, bool verifyOnly) {
    const FirmwareImage& image = ctx.Image;
    if (image.IsXlx) {
        const StepResult jtag = RunJtagStep(ctx, verifyOnly);
        return jtag == StepResult::Untouched   ? DeviceOutcome::Unmarked
               : jtag == StepResult::Succeeded ? DeviceOutcome::Green
                                               : DeviceOutcome::Red;
    }
    if (!LpcStepMayRun(ctx, verifyOnly)) return DeviceOutcome::Red;
    bool deviceResult = false;
    bool lpcStep = true;
    if (image.EepromKind == 5) {
        deviceResult = RunFlashStep(ctx, verifyOnly);
    } else if (TechnologyOf(ctx.Session.Identity.Technology) == Technology::ZiVuvu) {
        // Identification assigns no EEPROM registers on ZI-Vuvu networks: the ones held belong
        // to another device model and must not be written.
        if (!ctx.Session.Aborted())
            ctx.Feedback.MessageBox(Format("Device %s is on a ZI-Vuvu network: its I2C EEPROM can not be "
                                           "reached with this \"RBT\" file.\nThe device was left unchanged.",
                                           platform::MacText(ctx.Session.Address.bytes).c_str()),
                                    kWarning);
        lpcStep = false;
    } else {
        deviceResult = RunEepromStep(ctx, verifyOnly);
    }
    if (lpcStep && HasLpcStep(image)) deviceResult = RunLpcStep(ctx, verifyOnly) && deviceResult;
    return deviceResult ? DeviceOutcome::Green : DeviceOutcome::Red;
}

void ApplyOutcome(CFirmwareUpdaterDlg& dlg, const DeviceSession& session, DeviceOutcome outcome,
                  RunTally& tally) {
    if (outcome == DeviceOutcome::Unmarked) return;
    const bool succeeded = outcome == DeviceOutcome::Green;
    tally.runResult = tally.runResult && succeeded;
    MarkRow(dlg, session.Row, succeeded);
    if (!succeeded) return;
    if (LoopModeOf(dlg) == 0) dlg.SetCellTickState(kDeviceList, session.Row, 0, 0);
    if (dlg.Firmware.IsXlx) return;  // restarts follow configuration-memory updates only
    if (LookUpProduct(session.Identity.DevicePID, session.Identity.FirmwareId).RestartsOnRequest)
        tally.restartMarks[session.Row] = true;
    else
        tally.manualRestartNeeded = true;
}

namespace {

// One ticked device of a pass: identification, compatibility, the engine steps and its row's mark.
void UpdateDevice(CFirmwareUpdaterDlg& dlg, int row, bool verifyOnly, RunTally& tally, bool& anyCompatible) {
    dlg.SelectDevice(row);
    DeviceSession session = dlg.CurrentSession(row);
    CDeviceLink link = dlg.CurrentLink();
    EngineContext ctx = dlg.ContextFor(session, link);
    IRunObserver* observer = dlg.Services.observer;
    if (observer) observer->OnDeviceStart(session);
    Reidentify(ctx);
    // An incompatible .rbt device counts as failed; an incompatible .xlx device stays unmarked.
    DeviceOutcome outcome = dlg.Firmware.IsXlx ? DeviceOutcome::Unmarked : DeviceOutcome::Red;
    bool compatible = false;
    if (dlg.CheckCompatibility()) {
        compatible = anyCompatible = true;
        dlg.EnsureRowVisible(kDeviceList, row);
        outcome = RunEngineSteps(ctx, verifyOnly);
    }
    dlg.KeepSession(session);
    if (observer) observer->OnDeviceEnd(session, compatible, outcome);
    ApplyOutcome(dlg, session, outcome, tally);
}

// Sets the restart bit in the device control register of every device marked for it.
void RestartMarkedDevices(CFirmwareUpdaterDlg& dlg, int rows, const RunTally& tally) {
    for (int k = 0; k < rows && !dlg.AbortFlag; ++k) {
        if (!tally.restartMarks[k]) continue;
        dlg.SelectDevice(k);
        DeviceSession session = dlg.CurrentSession(k);
        CDeviceLink link = dlg.CurrentLink();
        dlg.IdentifySession(session, link);
        if (dlg.AbortFlag) break;
        const uint16_t control = DeviceControlRegister(TechnologyOf(session.Identity.Technology));
        const uint16_t value = link.ReadRegister(control);
        if (dlg.AbortFlag) break;  // never write back a value that was not read
        link.WriteRegister(control, static_cast<uint16_t>(value | kRestartBit));
    }
}

// The end of a pass: the summary boxes and, after a complete update, the restarts.
void FinishPass(CFirmwareUpdaterDlg& dlg, bool verifyOnly, int rows, const RunTally& tally,
                bool anyCompatible) {
    if (!anyCompatible) {
        dlg.MessageBox("No One Selected Devices Is Compatible With The Firmware File", std::string(),
                       kWarning);
    } else if (verifyOnly || LoopModeOf(dlg) == 1) {
        // no summary: a verify run restarts nothing, a loop goes on
    } else if (!tally.runResult) {
        dlg.MessageBox(std::string("WARNING: At least one device Firmware update has failed.\n") +
                           "Check its network connectivity and retry.\n\n" +
                           "DO NOT RESTART IT OR IT MAY BE UNUSABLE.",
                       std::string(), kWarning);
    } else {
        if (tally.manualRestartNeeded)
            dlg.MessageBox(std::string("All devices successfully updated\n") +
                               "must now be manually powered off then powered on\n" +
                               "in order to run with the new firmware.\n",
                           std::string(), kWarning);
        RestartMarkedDevices(dlg, rows, tally);
    }
}

}  // namespace

void CFirmwareUpdaterDlg::RunUpdate(bool verifyOnly) {
    EnableControls(false);
    AbortFlag = 0;
    const int rows = std::min(GetListRowCount(kDeviceList), kMaxDevices);
    if (Services.observer) Services.observer->OnRunStart(verifyOnly);
    if (MayStart(*this, verifyOnly, rows)) {
        RunTally tally;
        do {
            ++Run.PassCount;
            SetPassCounterText(Format("%d", Run.PassCount));
            bool anyCompatible = false;
            if (Run.ParallelDevices > 1) {
                UpdateDevicesInParallel(*this, rows, verifyOnly, tally, anyCompatible);
            } else {
                for (int j = 0; j < rows; ++j)
                    if (GetCellTickState(kDeviceList, j, 0) == 1)
                        UpdateDevice(*this, j, verifyOnly, tally, anyCompatible);
            }
            FinishPass(*this, verifyOnly, rows, tally, anyCompatible);
        } while (LoopModeOf(*this) == 1);
    }

    // A loop refused before its first pass is over: the button must not be left showing Stop.
    if (LoopModeOf(*this) == 1) {
        SetLoopButtonText("Program Device Loop");
        SetLoopMode(*this, 0);
    }
    if (Services.observer) Services.observer->OnRunEnd();
    EnableControls(true);
}
