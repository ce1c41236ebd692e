// A pass that updates several devices at once. Each device gets its own connection, session,
// abort flag and worker; the questions of the run are asked before any device starts, boxes are
// shown one at a time, and a failure stops only the devices not started yet.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/FirmwareUpdaterDlg.h"
#include "app/RunPass.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "ui/Resource.h"
#include "update/Identification.h"

namespace {

// What the workers of one pass share.
struct PassShared {
    PassShared(CFirmwareUpdaterDlg& window, bool verify) : dlg(window), verifyOnly(verify) {}
    CFirmwareUpdaterDlg& dlg;
    bool verifyOnly;
    std::mutex boxes;  // one box on the screen at a time
    std::mutex tally;  // the run's tally, the observer's device events
    std::atomic<bool> stopStarting{false};
};

// One device's view of the window: its status texts carry its address, its boxes wait for the
// other devices' boxes and hold only this worker, and its failures abort this device alone.
class DeviceFeedback final : public IFeedback, public IErrorSink {
public:
    DeviceFeedback(PassShared& shared, DeviceSession& session)
        : shared_(shared),
          window_(shared.dlg.Feedback),
          session_(session),
          prefix_(platform::MacText(session.Address.bytes) + " - ") {}

    void SetStatusText(const std::string& text) override {
        ScopedRunDevice device(&session_);
        window_.SetStatusText(prefix_ + text);
    }
    void StartProgress(int row) override { window_.StartProgress(row); }
    void UpdateProgress(int row, int percent) override {
        ScopedRunDevice device(&session_);
        window_.UpdateProgress(row, percent);
    }
    void EndProgress(int row) override { window_.EndProgress(row); }
    int MessageBox(const std::string& text, unsigned type) override {
        std::lock_guard<std::mutex> lock(shared_.boxes);
        ScopedRunDevice device(&session_);
        return window_.MessageBox(text, type);
    }
    platform::IClock& Clock() override { return window_.Clock(); }
    int64_t CounterFrequency() const override { return window_.CounterFrequency(); }

    void ReportError(uint32_t result, const std::string& operationName) override {
        if (result == 0) return;
        MessageBox(ErrorBoxText(shared_.dlg.Api, result, operationName),
                   platform::MB_OK | platform::MB_ICONERROR);
        session_.SetAbort();
    }

private:
    PassShared& shared_;
    IFeedback& window_;
    DeviceSession& session_;
    const std::string prefix_;
};

// A compatible device waiting for its worker.
struct Job {
    DeviceSession session;
    std::atomic<uint32_t> abort{0};
};

// Runs one device over a connection of its own.
DeviceOutcome UpdateJob(PassShared& shared, Job& job) {
    CFirmwareUpdaterDlg& dlg = shared.dlg;
    DeviceSession& session = job.session;
    session.Abort = &job.abort;
    DeviceFeedback feedback(shared, session);
    ScopedRunDevice device(&session);
    {
        std::lock_guard<std::mutex> lock(shared.tally);
        if (dlg.Services.observer) dlg.Services.observer->OnDeviceStart(session);
    }

    uint32_t connection = 0;
    const VAZRESULT opened = dlg.Api.VAZCreateConnection(
        dlg.Discovery.AdapterHandle, &dlg.Discovery.CurrentNetwork.Address, 0, &connection);
    feedback.ReportError(opened, "VAZCreateConnection");
    DeviceOutcome outcome = DeviceOutcome::Red;  // no connection: the device failed, whatever the file
    if (opened == VAZ_OK) {
        CDeviceLink link(dlg.Api, connection, session.Address, feedback);
        const bool xlx = dlg.Firmware.IsXlx != 0;
        EngineContext ctx{session, link, feedback, dlg.Firmware, [&session, &link, xlx] {
                              const DeviceIdentification found = IdentifyDevice(
                                  link, session.Technology, xlx, {session.Identity, session.Registers});
                              session.Identity = found.Identity;
                              session.Registers = found.Registers;
                          }};
        dlg.EnsureRowVisible(kDeviceList, session.Row);
        outcome = RunEngineSteps(ctx, shared.verifyOnly);
        feedback.ReportError(dlg.Api.VAZCloseConnection(connection), "VAZCloseConnection");
    }
    if (outcome == DeviceOutcome::Red || job.abort.load() != 0) shared.stopStarting = true;
    return outcome;
}

}  // namespace

void UpdateDevicesInParallel(CFirmwareUpdaterDlg& dlg, int rows, bool verifyOnly, RunTally& tally,
                             bool& anyCompatible) {
    PassShared shared(dlg, verifyOnly);
    IRunObserver* observer = dlg.Services.observer;

    // Identification and compatibility first, one device after the other on the run's own
    // connection, so that every question is asked before any device is written.
    std::vector<std::unique_ptr<Job>> jobs;
    for (int row = 0; row < rows; ++row) {
        if (dlg.GetCellTickState(kDeviceList, row, 0) != 1) continue;
        dlg.SelectDevice(row);
        DeviceSession session = dlg.CurrentSession(row);
        CDeviceLink link = dlg.CurrentLink();
        dlg.IdentifySession(session, link);
        if (dlg.AbortFlag == 0 && dlg.CheckCompatibility()) {
            anyCompatible = true;
            auto job = std::make_unique<Job>();
            job->session = session;
            jobs.push_back(std::move(job));
            continue;
        }
        // Not compatible (or the library failed while identifying): as in the serial run.
        if (observer) {
            observer->OnDeviceStart(session);
            observer->OnDeviceEnd(session, false,
                                  dlg.Firmware.IsXlx ? DeviceOutcome::Unmarked : DeviceOutcome::Red);
        }
        ApplyOutcome(dlg, session, dlg.Firmware.IsXlx ? DeviceOutcome::Unmarked : DeviceOutcome::Red, tally);
    }
    if (dlg.AbortFlag != 0) shared.stopStarting = true;

    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next++; i < jobs.size(); i = next++) {
            Job& job = *jobs[i];
            // After a failure, devices not started stay untouched and end red.
            const bool start = !shared.stopStarting;
            const DeviceOutcome outcome = start ? UpdateJob(shared, job) : DeviceOutcome::Red;
            std::lock_guard<std::mutex> lock(shared.tally);
            if (observer) {
                if (!start) observer->OnDeviceStart(job.session);
                observer->OnDeviceEnd(job.session, true, outcome);
            }
            ApplyOutcome(dlg, job.session, outcome, tally);
        }
    };
    const size_t workers = std::min<size_t>(dlg.Run.ParallelDevices, jobs.size());
    std::vector<std::unique_ptr<platform::WorkerThread>> threads;
    for (size_t k = 0; k < workers; ++k) threads.push_back(std::make_unique<platform::WorkerThread>(worker));
    for (auto& thread : threads) thread->Join();

    // The run's own flag, as a serial run would have left it.
    for (const auto& job : jobs)
        if (job->abort.load() != 0) dlg.AbortFlag = 1;
}
