#include "update/EngineSteps.h"

#include "device/Technology.h"
#include "platform/Text.h"

DeviceMark RunEngineSteps(EngineContext& ctx, bool verifyOnly) {
    const FirmwareImage& image = ctx.Image;
    if (image.IsXlx) {
        const StepResult jtag = RunJtagStep(ctx, verifyOnly);
        return jtag == StepResult::Untouched   ? DeviceMark::Unmarked
               : jtag == StepResult::Succeeded ? DeviceMark::Green
                                               : DeviceMark::Red;
    }
    if (!LpcStepMayRun(ctx, verifyOnly)) return DeviceMark::Red;
    bool deviceResult = false;
    bool lpcStep = true;
    if (image.EepromKind == 5) {
        deviceResult = RunFlashStep(ctx, verifyOnly);
    } else if (TechnologyOf(ctx.Session.Identity.Technology) == Technology::ZiVuvu) {
        // Identification assigns no EEPROM registers on ZI-Vuvu networks: the ones held belong
        // to another device model and must not be written.
        if (!ctx.Session.Aborted())
            ctx.Feedback.MessageBox(
                platform::Format("Device %s is on a ZI-Vuvu network: its I2C EEPROM can not be reached with "
                                 "this \"RBT\" file.\nThe device was left unchanged.",
                                 platform::MacText(ctx.Session.Address.bytes).c_str()),
                platform::MB_OK | platform::MB_ICONEXCLAMATION);
        lpcStep = false;
    } else {
        deviceResult = RunEepromStep(ctx, verifyOnly);
    }
    if (lpcStep && HasLpcStep(image)) deviceResult = RunLpcStep(ctx, verifyOnly) && deviceResult;
    return deviceResult ? DeviceMark::Green : DeviceMark::Red;
}
