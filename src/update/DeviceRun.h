// One device's way through a run: identification, the compatibility check with its question,
// the engine steps of the loaded file, and the outcome. It works on the device's own session;
// the surface hears of it only through the run's host.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "engines/DeviceSession.h"
#include "update/RunRequest.h"

// What the devices of one run share.
struct RunShared {
    // askTechnologyChange: the run's result, where the answer of the technology question ends.
    RunShared(const RunRequest& request, IRunHost& host, bool& askTechnologyChange)
        : Request(request), Host(host), AskTechnologyChange(askTechnologyChange) {}
    const RunRequest& Request;
    IRunHost& Host;
    bool SeveralAtOnce = false;  // status texts then carry the device's address
    std::mutex Boxes;            // one box at a time
    std::mutex Events;           // the host's and the observer's device events, in turn
    std::mutex Question;         // the technology-change question and its answer below
    bool& AskTechnologyChange;

    bool StopRequested() const { return Request.Stop && Request.Stop->load(); }
    // Shows a box through the host and tells the observer of it with its answer.
    int Box(const RunTarget* device, const std::string& text, unsigned type);
};

// One device's view of the host: its status texts (with its address when several devices run at
// once), progress and boxes, and its failed calls, which show their box and abort this device.
class DeviceFeedback final : public IFeedback, public IErrorSink {
public:
    DeviceFeedback(RunShared& shared, DeviceSession& session, const RunTarget& target);

    void SetStatusText(const std::string& text) override;
    void StartProgress(int row) override;
    void UpdateProgress(int row, int percent) override;
    void EndProgress(int row) override;
    int MessageBox(const std::string& text, unsigned type) override;
    platform::IClock& Clock() override { return shared_.Host.Clock(); }
    int64_t CounterFrequency() const override { return shared_.Host.CounterFrequency(); }
    void ReportError(uint32_t result, const std::string& operationName) override;

    const std::string& LastBox() const { return lastBox_; }

private:
    RunShared& shared_;
    DeviceSession& session_;
    const RunTarget& target_;
    const std::string prefix_;
    std::string lastBox_;
};

// The compatibility rules for a device and the file, with the question of a technology change
// asked through box while ask is set (a confirmed change clears it, for the devices after it);
// true when the file may be written into the device.
bool AcceptsFile(const MacAddress& address, const FirmwareIdentity& device, const FirmwareIdentity& file,
                 bool& ask, const std::function<int(const std::string& text, unsigned type)>& box);

// A fresh session of a target, its abort flag the given one.
DeviceSession SessionOf(const RunShared& shared, const RunTarget& target, std::atomic<uint32_t>& abort);

// Takes one device through the run over the given connection (0: one of its own, opened and
// closed here) and returns how it ended. The host and the observer hear of its start here and
// of its end from TellDeviceEnd.
DeviceOutcome RunDevice(RunShared& shared, DeviceSession& session, const RunTarget& target,
                        uint32_t connection);

// The outcome of a device the run did not start (it was stopped first).
DeviceOutcome NotStartedOutcome(RunShared& shared, DeviceSession& session, const RunTarget& target);

// Tells the observer and the host how a device ended.
void TellDeviceEnd(RunShared& shared, const DeviceSession& session, const DeviceOutcome& outcome);
