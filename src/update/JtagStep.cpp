#include "engines/XsvfPlayer.h"
#include "update/EngineSteps.h"

StepResult RunJtagStep(EngineContext& ctx, bool verifyOnly) {
    // A verify run leaves .xlx devices unmarked.
    if (verifyOnly) return StepResult::Untouched;
    // After a reported failure the device is not written: it failed, and the warning follows.
    if (ctx.Session.Aborted()) return StepResult::Failed;
    return ProgramJtagDevice(ctx, ctx.Session.Row) ? StepResult::Succeeded : StepResult::Failed;
}
