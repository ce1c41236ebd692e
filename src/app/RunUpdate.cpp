// The program and verify commands: their worker threads and RunUpdate, which hands the run the
// window's ticks ask for to the scheduler, with the window as its host.
#include <atomic>

#include "app/FirmwareUpdaterDlg.h"
#include "app/WindowNetworkLock.h"
#include "app/WindowRunHost.h"
#include "platform/Text.h"
#include "ui/Resource.h"
#include "update/RunScheduler.h"

using platform::Format;

namespace {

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

static void SetLoopMode(CFirmwareUpdaterDlg& dlg, uint32_t on) {
    std::atomic_ref<uint32_t>(dlg.Run.LoopMode).store(on);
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

void CFirmwareUpdaterDlg::RunUpdate(bool verifyOnly) {
    EnableControls(false);
    AbortFlag = 0;
    const RunRequest request = WindowRunRequest(*this, verifyOnly);
    CWindowRunHost host(*this);
    platform::NetworkLock lock;  // held to the run's end
    if (LockWindowNetwork(*this, host, lock)) {
        const RunResult result = RunScheduler(request, host).Run();
        AbortFlag = result.Aborted ? 1 : 0;
        Run.AskTechnologyChange = result.AskTechnologyChange ? 1 : 0;
    }

    // A loop refused before its first pass is over: the button must not be left showing Stop.
    if (LoopModeOf(*this) == 1) {
        SetLoopButtonText("Program Device Loop");
        SetLoopMode(*this, 0);
    }
    EnableControls(true);
}
