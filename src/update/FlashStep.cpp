#include "engines/FlashEngine.h"
#include "update/EngineSteps.h"

StepResult RunFlashStep(EngineContext& ctx, bool verifyOnly) {
    CFlashEngine engine(ctx);
    const bool twoImages = ctx.Image.Identity[0].FileVersion == 5;
    const int row = ctx.Session.Row;
    if (!verifyOnly && !ctx.Session.Aborted()) {
        engine.WriteFlashImage(row, 0);
        if (twoImages && !ctx.Session.Aborted()) engine.WriteFlashImage(row, 1);
    }
    if (ctx.Session.Aborted()) return StepEnded(ctx, false);
    // Both flashes decide: flash 2's verification alone would pass a device whose flash 1 failed.
    bool result = engine.VerifyFlashImage(row, verifyOnly, 0);
    if (twoImages && !ctx.Session.Aborted()) result = engine.VerifyFlashImage(row, verifyOnly, 1) && result;
    return StepEnded(ctx, result && !ctx.Session.Aborted());
}
