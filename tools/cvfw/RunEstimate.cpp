#include "RunEstimate.h"

#include "platform/Text.h"
#include "update/EngineSteps.h"

// The plan and the engines' costs are the steps table's (update/EngineSteps.cpp); the speed of
// a real network is this estimate's assumption.
RunEstimate EstimateRun(const FirmwareImage& image, uint16_t deviceTechnology, bool verify) {
    const StepWork work = PlannedWork(image, deviceTechnology, verify);
    return {work.Plan, work.Accesses * kMsPerRegisterAccess / 1000 + work.PauseSeconds, work.Writes,
            work.NothingToDo};
}

std::string DurationText(double seconds) {
    const long total = seconds > 0 ? static_cast<long>(seconds + 0.5) : 0;
    if (total < 60) return platform::Format("%ld s", total);
    return platform::Format("%ld min %02ld s", total / 60, total % 60);
}
