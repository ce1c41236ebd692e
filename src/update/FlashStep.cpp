#include "update/EngineSteps.h"

bool RunFlashStep(EngineContext& ctx, bool /*verifyOnly*/) {
    RefuseStep(ctx, "Programming the configuration flash");
    return false;
}
