// What a run would do to a compatible device, and about how long it takes on a real network:
// the engines' register accesses (as the benchmarks count them, docs/benchmarks.md) at 0.2 ms
// each, plus their fixed pauses.
#pragma once

#include <string>

#include "firmware/FirmwareImage.h"

struct RunEstimate {
    std::string plan;     // "EEPROM: write 8 pages (NvRam's 2 pages kept), then verify them", ...
    double seconds = 0;   // for every step the plan names
    bool writes = false;  // the plan writes into the device
    // Why the file gives the device nothing to write or verify ("file kind: ..."); empty when it does.
    std::string nothingToDo = std::string();
};

constexpr double kMsPerRegisterAccess = 0.2;

RunEstimate EstimateRun(const FirmwareImage& image, uint16_t deviceTechnology, bool verify);

// "12 s", "3 min 05 s".
std::string DurationText(double seconds);
