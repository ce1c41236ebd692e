#include "engines/EepromEngine.h"
#include "update/EngineSteps.h"

StepResult RunEepromStep(EngineContext& ctx, bool verifyOnly) {
    if (!verifyOnly && !ctx.Session.Aborted()) engines::WriteEepromImage(ctx);
    if (ctx.Session.Aborted()) return StepEnded(ctx, false);
    return StepEnded(ctx, engines::VerifyEepromImage(ctx, verifyOnly));
}
