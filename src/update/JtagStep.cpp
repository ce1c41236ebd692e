#include "engines/XsvfPlayer.h"
#include "update/EngineSteps.h"

StepResult RunJtagStep(EngineContext& ctx, bool verifyOnly) {
    // A verify run leaves .xlx devices unmarked.
    if (verifyOnly)
        return {DeviceMark::Unmarked, {ReasonCode::Untouched, "a verify run leaves an .xlx device as it is"}};
    // After a reported failure the device is not written: it failed, and the warning follows.
    if (ctx.Session.Aborted()) return StepEnded(ctx, false);
    return StepEnded(ctx, ProgramJtagDevice(ctx, ctx.Session.Row));
}
