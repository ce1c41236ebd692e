#include "engines/XsvfPlayer.h"
#include "update/EngineSteps.h"

StepResult RunJtagStep(EngineContext& ctx, bool verifyOnly) {
    // A verify run and an aborted run leave .xlx devices unmarked.
    if (verifyOnly || ctx.Session.Aborted()) return StepResult::Untouched;
    return ProgramJtagDevice(ctx, ctx.Session.Row) ? StepResult::Succeeded : StepResult::Failed;
}
