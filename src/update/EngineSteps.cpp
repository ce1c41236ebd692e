// The engine steps of a run, one function per engine, and the table that picks them.
#include "update/EngineSteps.h"

#include "device/Technology.h"
#include "engines/EepromEngine.h"
#include "engines/FlashEngine.h"
#include "engines/LpcEngine.h"
#include "engines/MemoryBackup.h"
#include "engines/XsvfPlayer.h"
#include "platform/Text.h"

StepPlan PlanSteps(const FirmwareImage& image, uint16_t deviceTechnology) {
    // Tested first, so an .xlx file gets the JTAG step whatever the network technology, and no
    // separate micro-controller step.
    if (image.IsXlx) return {MainStep::Jtag, false};
    // Identification assigns no EEPROM registers on ZI-Vuvu networks: the ones held belong to
    // another device model and must not be written.
    if (image.EepromKind != 5 && TechnologyOf(deviceTechnology) == Technology::ZiVuvu)
        return {MainStep::EepromUnreachable, false};
    return {image.EepromKind == 5 ? MainStep::Flash : MainStep::Eeprom, HasLpcStep(image)};
}

StepResult StepEnded(const EngineContext& ctx, bool succeeded) {
    if (succeeded) return {DeviceMark::Green, {}};
    return {DeviceMark::Red, ctx.Session.Failure};
}

namespace {

StepResult RefuseUnreachableEeprom(EngineContext& ctx, bool /*verifyOnly*/) {
    if (!ctx.Session.Aborted()) {
        const std::string text = platform::Format(
            "Device %s is on a ZI-Vuvu network: its I2C EEPROM can not be reached "
            "with this \"RBT\" file.\nThe device was left unchanged.",
            platform::MacText(ctx.Session.Address.bytes).c_str());
        ctx.Session.NoteFailure(ReasonCode::FileDoesNotFit, text);
        ctx.Feedback.MessageBox(text, platform::MB_OK | platform::MB_ICONEXCLAMATION);
    }
    return StepEnded(ctx, false);
}

}  // namespace

StepResult RunEepromStep(EngineContext& ctx, bool verifyOnly) {
    if (!verifyOnly && !ctx.Session.Aborted()) engines::WriteEepromImage(ctx);
    if (ctx.Session.Aborted()) return StepEnded(ctx, false);
    return StepEnded(ctx, engines::VerifyEepromImage(ctx, verifyOnly));
}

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

StepResult RunJtagStep(EngineContext& ctx, bool verifyOnly) {
    // A verify run leaves .xlx devices unmarked.
    if (verifyOnly)
        return {DeviceMark::Unmarked, {ReasonCode::Untouched, "a verify run leaves an .xlx device as it is"}};
    // After a reported failure the device is not written: it failed, and the warning follows.
    if (ctx.Session.Aborted()) return StepEnded(ctx, false);
    return StepEnded(ctx, ProgramJtagDevice(ctx, ctx.Session.Row));
}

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

namespace {

// The main step of each plan.
struct MainStepEntry {
    MainStep Step;
    StepResult (*Run)(EngineContext& ctx, bool verifyOnly);
};
constexpr MainStepEntry kMainSteps[] = {
    {MainStep::Jtag, RunJtagStep},
    {MainStep::Flash, RunFlashStep},
    {MainStep::Eeprom, RunEepromStep},
    {MainStep::EepromUnreachable, RefuseUnreachableEeprom},
};

}  // namespace

StepResult RunEngineSteps(EngineContext& ctx, bool verifyOnly) {
    const StepPlan plan = PlanSteps(ctx.Image, ctx.Session.Identity.Technology);
    if (plan.Lpc && !LpcStepMayRun(ctx, verifyOnly)) return StepEnded(ctx, false);
    if (!verifyOnly && !engines::KeepBackupBeforeWrite(ctx)) return StepEnded(ctx, false);
    StepResult result;
    for (const MainStepEntry& entry : kMainSteps)
        if (entry.Step == plan.Main) result = entry.Run(ctx, verifyOnly);
    if (!plan.Lpc) return result;
    // The micro-controller follows whatever the main step did; the first failure is the reason.
    const StepResult lpc = RunLpcStep(ctx, verifyOnly);
    return result.Mark == DeviceMark::Green ? lpc : StepEnded(ctx, false);
}
