// The library the recorder stands in front of, found and loaded as the program finds its own:
// a registry value beside the program's library path, the same trusted-path rule. Loaded at the
// first call (never while the recorder itself is being loaded), with the trace opened beside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "TraceWriter.h"

namespace record {

constexpr const char* kRecordKey = "SOFTWARE\\VELMORIN\\MODULES\\CV";
constexpr const char* kTargetValue = "CorvalintaRecordTarget";
constexpr const char* kTraceValue = "CorvalintaRecordTrace";
constexpr const char* kLimitValue = "CorvalintaRecordLimit";
constexpr uint64_t kDefaultLimitBytes = 1ull << 30;

struct Target {
    void* module = nullptr;
    // Why nothing is forwarded (the target is missing, refused or not a library); empty once
    // loaded.
    std::string problem;
    TraceWriter trace;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    // The target's entry point, or null.
    void* Entry(const char* name) const;
};

// Loads the target and opens the trace on the first use.
Target& TheTarget();

}  // namespace record
