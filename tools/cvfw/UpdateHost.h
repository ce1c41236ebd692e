// cvfw program / verify as the run's host: it prints what the run shows (-q: the summary and
// errors; -v: every status text; otherwise a live line on a terminal, or one line per phase of
// each device), answers its questions (--yes, the terminal, or refused) and tells the transcript.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "UpdateOptions.h"
#include "update/RunObserver.h"
#include "update/RunRequest.h"
#include "update/Startup.h"
#include "update/StatusPhases.h"

class CommandLineHost final : public IRunHost {
public:
    CommandLineHost(platform::IClock& clock, const Options& options, IRunObserver& observer);

    int MessageBox(const RunTarget* device, const std::string& text, unsigned type) override;
    void SetStatusText(const RunTarget* device, const std::string& text) override;
    void StartProgress(const RunTarget&) override {}
    void UpdateProgress(const RunTarget& device, int percent) override;
    void EndProgress(const RunTarget&) override {}
    platform::IClock& Clock() override { return clock_; }
    int64_t CounterFrequency() const override { return frequency_; }
    void OnDeviceStart(const RunTarget& device) override;
    void OnDeviceEnd(const DeviceOutcome& outcome) override;

    // A box outside the run (startup, the service), in the same form and told to the observer;
    // the run tells the observer of its own.
    int Box(const std::string& text, unsigned type);
    BoxFunction Boxes();
    bool Refused() const { return refused_; }
    std::string RefusedProblem() const;
    void SetParallel(bool parallel) { parallel_ = parallel; }
    void SetCounterFrequency(int64_t frequency) { frequency_ = frequency; }
    // What the devices at work are doing now: each one's last status text.
    std::string WaitingFor();
    // A line of the command's own (an interruption's notice), between the run's lines.
    void Say(const std::string& line);

private:
    int Answer(const std::string& text, unsigned type);
    void ShowLiveLine();
    void EndLiveLine();

    platform::IClock& clock_;
    const Options& options_;
    IRunObserver& observer_;
    const bool live_;
    int64_t frequency_ = 0;
    bool parallel_ = false;
    std::mutex mutex_;  // the devices of a parallel run print at once
    bool liveShown_ = false;
    bool refused_ = false;
    std::string refusedText_;
    std::string status_;
    int currentRow_ = -1;
    std::string currentMac_;
    int percent_ = -1;
    StatusPhases phases_;
    std::map<std::string, std::string> atWork_;  // by device: its last status text
};
