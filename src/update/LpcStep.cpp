#include "engines/LpcEngine.h"
#include "update/EngineSteps.h"

bool HasLpcStep(const FirmwareImage& image) {
    // A file that names a micro-controller but no image format carries nothing to program.
    return image.LpcChip != 0 && image.LpcFormat != 0;
}

bool LpcStepMayRun(EngineContext& ctx, bool verifyOnly) {
    if (verifyOnly || !HasLpcStep(ctx.Image)) return true;
    return CheckLpcImage(ctx);
}

StepResult RunLpcStep(EngineContext& ctx, bool verifyOnly) {
    // Verify runs need no administrator rights: they must not reprogram the micro-controller.
    if (verifyOnly) return StepEnded(ctx, true);
    return StepEnded(ctx, ProgramLpcImage(ctx, ctx.Session.Row));
}
