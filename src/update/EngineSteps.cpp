#include "update/EngineSteps.h"

#include "device/Technology.h"
#include "engines/MemoryBackup.h"
#include "platform/Text.h"

StepPlan PlanSteps(const FirmwareImage& image, uint16_t deviceTechnology) {
    if (image.IsXlx) return {MainStep::Jtag, false};
    // Identification assigns no EEPROM registers on ZI-Vuvu networks: the ones held belong to
    // another device model and must not be written.
    if (image.EepromKind != 5 && TechnologyOf(deviceTechnology) == Technology::ZiVuvu)
        return {MainStep::EepromUnreachable, false};
    return {image.EepromKind == 5 ? MainStep::Flash : MainStep::Eeprom, HasLpcStep(image)};
}

DeviceMark RunEngineSteps(EngineContext& ctx, bool verifyOnly) {
    const StepPlan plan = PlanSteps(ctx.Image, ctx.Session.Identity.Technology);
    if (plan.Lpc && !LpcStepMayRun(ctx, verifyOnly)) return DeviceMark::Red;
    if (!verifyOnly && !engines::KeepBackupBeforeWrite(ctx)) return DeviceMark::Red;
    bool deviceResult = false;
    switch (plan.Main) {
        case MainStep::Jtag:
            switch (RunJtagStep(ctx, verifyOnly)) {
                case StepResult::Untouched:
                    return DeviceMark::Unmarked;
                case StepResult::Succeeded:
                    return DeviceMark::Green;
                case StepResult::Failed:
                    return DeviceMark::Red;
            }
            return DeviceMark::Red;
        case MainStep::Flash:
            deviceResult = RunFlashStep(ctx, verifyOnly);
            break;
        case MainStep::Eeprom:
            deviceResult = RunEepromStep(ctx, verifyOnly);
            break;
        case MainStep::EepromUnreachable:
            if (!ctx.Session.Aborted())
                ctx.Feedback.MessageBox(
                    platform::Format("Device %s is on a ZI-Vuvu network: its I2C EEPROM can not be reached "
                                     "with this \"RBT\" file.\nThe device was left unchanged.",
                                     platform::MacText(ctx.Session.Address.bytes).c_str()),
                    platform::MB_OK | platform::MB_ICONEXCLAMATION);
            break;
    }
    if (plan.Lpc) deviceResult = RunLpcStep(ctx, verifyOnly) && deviceResult;
    return deviceResult ? DeviceMark::Green : DeviceMark::Red;
}
