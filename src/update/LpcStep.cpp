#include "engines/LpcEngine.h"
#include "update/EngineSteps.h"

bool HasLpcStep(const FirmwareImage& image) {
    // A file that names a micro-controller but no image format carries nothing to program.
    return image.LpcChip != 0 && image.LpcFormat != 0;
}

#ifndef CV_BROKEN_LPC
#define CV_BROKEN_LPC 0
#endif

bool RunLpcStep(EngineContext& ctx, bool verifyOnly) {
    // Verify runs need no administrator rights: they must not reprogram the micro-controller.
    if (verifyOnly && CV_BROKEN_LPC != 8) return true;
    return ProgramLpcImage(ctx, ctx.Session.Row);
}
