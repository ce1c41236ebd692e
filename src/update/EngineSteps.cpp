#include "update/EngineSteps.h"

#include "device/Technology.h"
#include "platform/Text.h"

StepPlan PlanSteps(const FirmwareImage& image, uint16_t deviceTechnology) {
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

StepResult RunEngineSteps(EngineContext& ctx, bool verifyOnly) {
    const StepPlan plan = PlanSteps(ctx.Image, ctx.Session.Identity.Technology);
    if (plan.Lpc && !LpcStepMayRun(ctx, verifyOnly)) return StepEnded(ctx, false);
    StepResult result;
    switch (plan.Main) {
        case MainStep::Jtag:
            return RunJtagStep(ctx, verifyOnly);
        case MainStep::Flash:
            result = RunFlashStep(ctx, verifyOnly);
            break;
        case MainStep::Eeprom:
            result = RunEepromStep(ctx, verifyOnly);
            break;
        case MainStep::EepromUnreachable:
            result = RefuseUnreachableEeprom(ctx, verifyOnly);
            break;
    }
    if (!plan.Lpc) return result;
    // The micro-controller follows whatever the main step did; the first failure is the reason.
    const StepResult lpc = RunLpcStep(ctx, verifyOnly);
    return result.Mark == DeviceMark::Green ? lpc : StepEnded(ctx, false);
}
