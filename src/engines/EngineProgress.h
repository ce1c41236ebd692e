// The progress of one device row as the engines show it, and the percentage rule.
#pragma once

#include <cstdint>

#include "device/Feedback.h"

// done * 100 / total; a total of 0 counts as complete.
inline int Percent(uint32_t done, uint32_t total) {
    return total == 0 ? 100 : static_cast<int>(static_cast<uint64_t>(done) * 100 / total);
}

// Sends a percentage only when it differs from the one shown last; ends the display at the
// latest when it goes out of scope.
class EngineProgress {
public:
    EngineProgress(IFeedback& feedback, int row) : feedback_(feedback), row_(row) {
        feedback_.StartProgress(row_);
    }
    ~EngineProgress() { End(); }
    EngineProgress(const EngineProgress&) = delete;
    EngineProgress& operator=(const EngineProgress&) = delete;

    void Show(int percent) {
        if (percent == last_) return;
        last_ = percent;
        feedback_.UpdateProgress(row_, percent);
    }
    void End() {
        if (ended_) return;
        ended_ = true;
        feedback_.EndProgress(row_);
    }

private:
    IFeedback& feedback_;
    int row_;
    int last_ = -1;
    bool ended_ = false;
};
