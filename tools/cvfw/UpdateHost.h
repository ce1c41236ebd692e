// cvfw program / verify as the run's host: it prints what the run shows (-q: the summary and
// errors; -v: every status text; otherwise a live line on a terminal, or one line per phase of
// each device), answers its questions (--yes, the terminal, or refused) and tells the transcript.
#pragma once

#include <atomic>
#include <functional>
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
    // The plan's estimate, for the time left on the live lines.
    void SetEstimate(int devices, double secondsPerDevice, uint32_t parallel);
    // A device's result and reason as the report gives them, "RESULT: REASON" (-q prints it as the
    // device ends).
    void SetReasonWords(std::function<std::string(const DeviceOutcome&)> words) {
        reasonWords_ = std::move(words);
    }
    // After an interruption only the phases that still run are shown.
    void SetStopping() { stopping_ = true; }

private:
    int Answer(const std::string& text, unsigned type);
    void ShowLiveLine();
    void ShowLiveBlock();
    void EndLiveLine();
    std::string TimeLeft();
    void ShowPending(const std::string& mac);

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
    std::map<std::string, int> percents_;        // by device at work: its row's percent
    std::map<std::string, uint32_t> started_;    // by device at work: the tick it started at
    bool answered_ = false;                      // the question was answered no, on the terminal
    std::atomic<bool> stopping_{false};          // set by the interruption watcher
    std::function<std::string(const DeviceOutcome&)> reasonWords_;
    std::map<std::string, std::string> pending_;  // by device: a phase begun after the interruption
    int liveLines_ = 0;                           // the lines of the live block drawn last
    int devices_ = 0, done_ = 0;
    double secondsPerDevice_ = 0;
    uint32_t parallelCount_ = 1;
};
