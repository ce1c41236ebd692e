#include "update/EngineSteps.h"

StepResult RunJtagStep(EngineContext& ctx, bool verifyOnly) {
    // A verify run and an aborted run leave .xlx devices unmarked.
    if (verifyOnly || ctx.Session.Aborted()) return StepResult::Untouched;
    RefuseStep(ctx, "Programming \"XLX\" files through the JTAG port");
    return StepResult::Failed;
}
