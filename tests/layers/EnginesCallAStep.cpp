// Linked as if it were part of the engines layer: the run's steps are above it, so this call must
// leave an undefined symbol in the engines' link probe.
#include "engines/DeviceSession.h"

bool RunFlashStep(EngineContext& ctx, bool verifyOnly);

bool CallTheRunFromAnEngine(EngineContext& ctx) {
    return RunFlashStep(ctx, false);
}
