#include "RunEstimate.h"

#include "update/EngineSteps.h"

// The plan and the engines' costs are the steps table's (update/EngineSteps.cpp); the speed of
// a real network is this estimate's assumption.
RunEstimate EstimateRun(const FirmwareImage& image, uint16_t deviceTechnology, bool verify) {
    const StepWork work = PlannedWork(image, deviceTechnology, verify);
    return {work.Plan, work.Accesses * kMsPerRegisterAccess / 1000 + work.PauseSeconds, work.Writes};
}
