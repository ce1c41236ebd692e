// The engine steps of a run, one function per engine, and the table that picks them.
#include "update/EngineSteps.h"

#include <utility>

#include "device/Technology.h"
#include "engines/EepromEngine.h"
#include "engines/FlashEngine.h"
#include "engines/LpcEngine.h"
#include "engines/MemoryBackup.h"
#include "engines/XsvfPlayer.h"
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

// Register accesses and fixed pauses of an engine, per unit of its work.
struct EngineCost {
    double PerUnitWritten;  // accesses per unit written (and checked as it is written)
    double PerUnitChecked;  // accesses per unit read back and compared
    double PerRun;          // accesses that do not grow with the image
    double ProgramPauseS;   // fixed pauses of a program run
    double VerifyPauseS;    // of a verify run
};

// The EEPROM benchmark (docs/benchmarks.md): per 2048-bit page written (set-up, 128 words of one
// write and two status reads, closing) and read back; the NvRam's save and restore; 500 ms after
// the last page and 1 s after each success text.
constexpr EngineCost kEepromCost{388, 256, 1303, 4.5, 1.0};
// The flash benchmark, per page of a flash (write enable, page program, status waits; ready check
// and page read) and per flash (identification, request and hand-back, the erase of its 12
// sectors at 19 accesses each); handshake polls and success pauses.
constexpr EngineCost kFlashCost{148, 138, 253, 3.2, 1.6};
// The JTAG benchmark: 18,016 accesses for a stream of 9,831 bytes; the run-test waits and the
// success pause.
constexpr EngineCost kJtagCost{18016.0 / 9831.0, 0, 0, 2.1, 0};
// The LPC benchmark: 2,234,576 accesses for 512,000 image bytes (answers awaited); the boot
// loader's entry and the pauses left.
constexpr EngineCost kLpcCost{2234576.0 / 512000.0, 0, 0, 1.5, 1.5};

StepWork Work(std::string plan, const EngineCost& cost, double units, bool verifyOnly, bool writes) {
    const double accesses = verifyOnly ? units * cost.PerUnitChecked + cost.PerRun
                                       : units * (cost.PerUnitWritten + cost.PerUnitChecked) + cost.PerRun;
    return {std::move(plan), accesses, verifyOnly ? cost.VerifyPauseS : cost.ProgramPauseS, writes};
}

StepWork EepromWork(const FirmwareImage& image, bool verifyOnly) {
    if (verifyOnly)
        return Work(platform::Format("EEPROM: verify %u pages", image.ImagePageCount),
                    {0, kEepromCost.PerUnitChecked, 0, 0, kEepromCost.VerifyPauseS}, image.ImagePageCount,
                    true, false);
    return Work(platform::Format("EEPROM: write %u pages (NvRam's %u pages kept), then verify them",
                                 image.ImagePageCount, image.NvRamPages),
                kEepromCost, image.ImagePageCount, false, true);
}

StepWork UnreachableEepromWork(const FirmwareImage& /*image*/, bool /*verifyOnly*/) {
    return {"nothing (its I2C EEPROM is not reached with an .rbt file on a ZI-Vuvu network)", 0, 0, false,
            "file kind: an .rbt file does not reach the I2C EEPROM of a device on a ZI-Vuvu network"};
}

StepWork FlashWork(const FirmwareImage& image, bool verifyOnly) {
    const int flashes = image.Identity[0].FileVersion == 5 ? 2 : 1;
    const double pages = static_cast<double>(image.FlashSectors) * image.FlashPagesPerSector;
    StepWork work = Work(platform::Format("configuration flash: %s%s of %u words",
                                          verifyOnly ? "verify " : "write and verify ",
                                          flashes == 2 ? "images 1 and 2" : "image 1", image.ImageWordCount),
                         kFlashCost, pages, verifyOnly, !verifyOnly);
    work.Accesses *= flashes;
    work.PauseSeconds *= flashes;
    return work;
}

StepWork JtagWork(const FirmwareImage& image, bool verifyOnly) {
    if (verifyOnly)
        return {"nothing (an .xlx file is not verified)", 0, 0, false,
                "file kind: an .xlx file is not verified"};
    return Work(platform::Format("JTAG: the XSVF stream of %u bytes", image.XlxStreamLength), kJtagCost,
                image.XlxStreamLength, false, true);
}

// The main step of each plan: what it runs, and what a dry run says of it.
struct MainStepEntry {
    MainStep Step;
    StepResult (*Run)(EngineContext& ctx, bool verifyOnly);
    StepWork (*Work)(const FirmwareImage& image, bool verifyOnly);
};
constexpr MainStepEntry kMainSteps[] = {
    {MainStep::Jtag, RunJtagStep, JtagWork},
    {MainStep::Flash, RunFlashStep, FlashWork},
    {MainStep::Eeprom, RunEepromStep, EepromWork},
    {MainStep::EepromUnreachable, RefuseUnreachableEeprom, UnreachableEepromWork},
};

const MainStepEntry& MainStepOf(const StepPlan& plan) {
    for (const MainStepEntry& entry : kMainSteps)
        if (entry.Step == plan.Main) return entry;
    return kMainSteps[0];  // every MainStep has its row
}

}  // namespace

StepWork PlannedWork(const FirmwareImage& image, uint16_t deviceTechnology, bool verifyOnly) {
    const StepPlan plan = PlanSteps(image, deviceTechnology);
    StepWork work = MainStepOf(plan).Work(image, verifyOnly);
    // A verify run leaves the micro-controller alone: only a program run writes its image.
    if (plan.Lpc && verifyOnly) work.Plan += "; the micro-controller left alone";
    if (plan.Lpc && !verifyOnly) {
        const StepWork lpc = Work({}, kLpcCost, image.LpcImageLength, false, true);
        work.NothingToDo.clear();
        work.Plan += platform::Format("; micro-controller image of %u bytes", image.LpcImageLength);
        work.Accesses += lpc.Accesses;
        work.PauseSeconds += lpc.PauseSeconds;
        work.Writes = true;
    }
    return work;
}

StepResult RunEngineSteps(EngineContext& ctx, bool verifyOnly) {
    const StepPlan plan = PlanSteps(ctx.Image, ctx.Session.Identity.Technology);
    if (plan.Lpc && !LpcStepMayRun(ctx, verifyOnly)) return StepEnded(ctx, false);
    if (!verifyOnly && !engines::KeepBackupBeforeWrite(ctx)) return StepEnded(ctx, false);
    const StepResult result = MainStepOf(plan).Run(ctx, verifyOnly);
    if (!plan.Lpc) return result;
    // The micro-controller follows whatever the main step did; the first failure is the reason.
    const StepResult lpc = RunLpcStep(ctx, verifyOnly);
    return result.Mark == DeviceMark::Green ? lpc : StepEnded(ctx, false);
}
