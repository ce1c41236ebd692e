/*
 * Shows a box naming the step and the device. It sets no mark itself, so the caller has to return
 * the failure.
 */
#include "platform/Text.h"
#include "update/EngineSteps.h"

void RefuseStep(EngineContext& ctx, const char* step) {
    if (ctx.Session.Aborted()) return;
    ctx.Feedback.MessageBox(
        platform::Format(
            "%s is not available in this version of the updater.\nDevice %s is marked as failed.", step,
            platform::MacText(ctx.Session.Address.bytes).c_str()),
        platform::MB_OK | platform::MB_ICONEXCLAMATION);
}
