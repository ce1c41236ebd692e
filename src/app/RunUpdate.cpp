// The program and verify commands: the worker of their run and RunUpdate, which hands the run
// the window's ticks ask for to the scheduler, with the window as its host.
#include "app/FirmwareUpdaterDlg.h"
#include "app/WindowNetworkLock.h"
#include "app/WindowRunHost.h"
#include "device/ParallelSetting.h"
#include "device/VerifyBatchSetting.h"
#include "platform/Text.h"
#include "ui/Resource.h"

using platform::Format;

void CRunController::ReadSettings(platform::IRegistry& registry) {
    parallelDevices_ = ReadParallelSetting(registry);
    verifyBatch_ = ReadVerifyBatchSetting(registry);
}

void CRunController::StartWorker(std::function<void()> work) {
    worker_.reset();  // the previous worker has ended: commands are disabled during runs
    workerActive_ = true;
    worker_ = std::make_unique<platform::WorkerThread>([this, work = std::move(work)] {
        work();
        workerActive_ = false;
    });
}

bool CRunController::IsRunActive() const {
    // The flag first: a worker asking must not read the handle the window thread is storing.
    if (workerActive_.load()) return true;
    return worker_ && worker_->IsRunning();
}

void CRunController::WaitForWorkers() {
    if (worker_) worker_->Join();
}

void CRunController::RunUpdate(bool verifyOnly) {
    window_.EnableControls(false);
    const RunRequest request = WindowRunRequest(window_, verifyOnly);
    CWindowRunHost host(window_);
    platform::NetworkLock lock;  // held to the run's end
    if (LockWindowNetwork(window_, host, lock)) last_ = RunScheduler(request, host).Run();

    // A loop refused before its first pass is over: the button must not be left showing Stop.
    if (LoopMode() == 1) {
        window_.SetLoopButtonText("Program Device Loop");
        SetLoopMode(0);
    }
    window_.EnableControls(true);
}

void CFirmwareUpdaterDlg::OnProgramDevice() {
    if (runs_.IsRunActive()) return;  // one run at a time
    runs_.SetLoopMode(0);
    runs_.AskTechnologyChangeAgain();
    runs_.StartWorker([this] { runs_.RunUpdate(false); });
}

void CFirmwareUpdaterDlg::OnVerifyDevice() {
    if (runs_.IsRunActive()) return;
    runs_.SetLoopMode(0);
    runs_.StartWorker([this] { runs_.RunUpdate(true); });
}

void CFirmwareUpdaterDlg::OnProgramDeviceLoop() {
    if (runs_.LoopMode() == 1) {
        // Stop: the pass in progress completes, then the run ends and enables the button again.
        SetLoopButtonText("Program Device Loop");
        runs_.SetLoopMode(0);
        EnableCommand(IDC_PROGRAM_LOOP, false);
        return;
    }
    if (runs_.IsRunActive()) return;
    SetLoopButtonText("Stop");
    runs_.SetLoopMode(1);
    runs_.SetPassCount(0);
    SetPassCounterText(Format("%d", runs_.PassCount()));
    runs_.AskTechnologyChangeAgain();
    runs_.StartWorker([this] { runs_.RunUpdate(false); });
}
