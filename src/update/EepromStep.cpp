/*
 * Writes the EEPROM image unless verifying, then verifies it; an aborted session fails without the
 * verification.
 */
#include "engines/EepromEngine.h"
#include "update/EngineSteps.h"

bool RunEepromStep(EngineContext& ctx, bool verifyOnly) {
    if (!verifyOnly && !ctx.Session.Aborted()) engines::WriteEepromImage(ctx);
    if (ctx.Session.Aborted()) return false;
    return engines::VerifyEepromImage(ctx, verifyOnly);
}
