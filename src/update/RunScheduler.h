// The run of a request: the checks before it starts, its passes over the targets with up to
// Parallel devices at once, the summary and the restarts. One device at a time is the serial
// run; several at once is the same run with more slots.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "update/DeviceRun.h"
#include "update/RunRequest.h"

struct RunResult {
    bool Started = false;                // the checks before the first pass let the run start
    std::vector<DeviceOutcome> Devices;  // of the last pass, in the order of the targets
    bool Aborted = false;                // a failed call (or a stop) aborted the run
    bool AskTechnologyChange = true;     // as asked; false once a technology change was confirmed
};

class RunScheduler {
public:
    RunScheduler(const RunRequest& request, IRunHost& host);
    RunScheduler(const RunScheduler&) = delete;
    RunScheduler& operator=(const RunScheduler&) = delete;

    RunResult Run();

private:
    // What the run has found so far, over all its passes.
    struct Tally {
        bool runResult = true;
        bool manualRestartNeeded = false;
        std::vector<bool> restartMarks;  // by target
    };

    bool MayStart();
    bool Looping() { return request_.Loop && host_.LoopGoesOn(); }
    std::vector<DeviceOutcome> SerialPass();
    std::vector<DeviceOutcome> ParallelPass();
    void Count(const std::vector<DeviceOutcome>& outcomes, Tally& tally) const;
    void FinishPass(std::vector<DeviceOutcome>& outcomes, const Tally& tally, bool anyCompatible);
    void RestartMarked(std::vector<DeviceOutcome>& outcomes, const Tally& tally);
    bool Restart(DeviceOutcome& outcome, std::string* failure);

    const RunRequest& request_;
    IRunHost& host_;
    RunResult result_;  // filled as the run goes
    RunShared shared_;
    std::atomic<uint32_t> abort_{0};  // the run's flag: every session of a serial run points at it
};
