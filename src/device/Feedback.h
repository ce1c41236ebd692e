// The host side of every engine and run: what they tell the user and ask of them, and the clock
// they wait on. The window implements it with its feedback operations; the command line prints.
// Engines see nothing else of the window.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Clock.h"
#include "platform/MessageBoxTypes.h"

class IFeedback {
public:
    virtual ~IFeedback() = default;

    virtual void SetStatusText(const std::string& text) = 0;
    // Progress of a device row: the row is the engine's device row; where it shows (the window's
    // column) is the implementation's business. Update is sent only when the percentage changed
    // (see RowProgress).
    virtual void StartProgress(int row) = 0;
    virtual void UpdateProgress(int row, int percent) = 0;
    virtual void EndProgress(int row) = 0;
    // A modal box owned by the window; type is platform::MB_* flags; returns platform::ID*.
    virtual int MessageBox(const std::string& text, unsigned type) = 0;

    virtual platform::IClock& Clock() = 0;
    // Ticks per second of the performance counter as the window's initialisation read it; 0
    // selects the tick-count form of DelayMs.
    virtual int64_t CounterFrequency() const = 0;
};

// The busy wait of every fixed pause: returns when more than milliseconds have passed.
void DelayMs(platform::IClock& clock, int64_t counterFrequency, uint32_t milliseconds);
inline void DelayMs(IFeedback& feedback, uint32_t milliseconds) {
    DelayMs(feedback.Clock(), feedback.CounterFrequency(), milliseconds);
}
