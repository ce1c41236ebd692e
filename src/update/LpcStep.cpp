#include "update/EngineSteps.h"

bool HasLpcStep(const FirmwareImage& image) {
    // A file that names a micro-controller but no image format carries nothing to program.
    return image.LpcChip != 0 && image.LpcFormat != 0;
}

bool RunLpcStep(EngineContext& ctx, bool /*verifyOnly*/) {
    RefuseStep(ctx, "Programming the LPC micro-controller");
    return false;
}
