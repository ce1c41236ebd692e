// What an engine shows the user and which library calls failed, recorded for the engine tests
// that run without the window, on virtual time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "device/DeviceLink.h"
#include "device/Feedback.h"
#include "platform/Clock.h"
#include "platform/MessageBoxTypes.h"

namespace cvtest {

struct RecordedBox {
    std::string text;
    unsigned type;
};

// Status texts, progress (-1 at each start, -2 at each end) and boxes, each box answered OK.
class RecordingFeedback : public IFeedback {
public:
    explicit RecordingFeedback(platform::VirtualClock& clock) : clock_(clock) {}
    void SetStatusText(const std::string& text) override { status.push_back(text); }
    void StartProgress(int) override { progress.push_back(-1); }
    void UpdateProgress(int, int percent) override { progress.push_back(percent); }
    void EndProgress(int) override { progress.push_back(-2); }
    int MessageBox(const std::string& text, unsigned type) override {
        boxes.push_back({text, type});
        return platform::IDOK;
    }
    platform::IClock& Clock() override { return clock_; }
    int64_t CounterFrequency() const override { return 10'000'000; }

    std::vector<std::string> status;
    std::vector<int> progress;
    std::vector<RecordedBox> boxes;

private:
    platform::VirtualClock& clock_;
};

// The failed calls by name; a failure sets the run's abort flag, as the window's sink does.
class RecordingErrors : public IErrorSink {
public:
    explicit RecordingErrors(std::atomic<uint32_t>& abort) : abort_(abort) {}
    void ReportError(uint32_t result, const std::string& operation) override {
        if (result == 0) return;
        errors.push_back(operation);
        abort_ = 1;
    }
    std::vector<std::string> errors;

private:
    std::atomic<uint32_t>& abort_;
};

}  // namespace cvtest
