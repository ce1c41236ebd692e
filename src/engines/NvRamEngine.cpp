// The NvRam pages at the end of the configuration EEPROM hold the device's own data: they are
// read before an image write and written back after it, so that an update keeps them.
#include "engines/EepromEngine.h"
#include "engines/EngineProgress.h"
#include "engines/EngineSupport.h"

using platform::Format;

namespace engines {

namespace {

constexpr uint32_t kNvRamPages = kNvRamWords / kEepromPageWords;

}  // namespace

bool SaveNvRam(EngineContext& ctx) {
    DeviceSession& s = ctx.Session;
    const InterfaceRegisters& r = s.Registers;
    Reidentify(ctx);
    const std::string address = DeviceText(s);
    const uint32_t start = ctx.Image.NvRamBase;
    WriteEepromRegister(ctx, r.EepromCommand, EepromCmdIdle);
    ctx.Feedback.SetStatusText("Reading Target Device " + address + " - NvRam");

    OpenEepromTransfer(ctx, start);
    WriteEepromRegister(ctx, r.EepromCommand, EepromCmdRead);

    EngineProgress progress(ctx.Feedback, s.Row);
    const uint32_t startTick = ctx.Feedback.Clock().GetTickCount();
    for (uint32_t k = 0; k < kNvRamWords; ++k) {
        const uint16_t word = ReadEepromData(ctx, r.EepromData);
        progress.Show(Percent(k, kNvRamWords));
        s.NvRamCopy[k] = word;
        if (s.Aborted()) break;
    }

    ctx.Link.WriteRegister(r.EepromCommand, EepromCmdLastWord);
    ReadEepromData(ctx, r.EepromData);  // ends the sequential read
    ctx.Link.WriteRegister(r.EepromCommand, EepromCmdIdle);

    if (!s.Aborted()) {
        ctx.Feedback.SetStatusText(
            Format("Reading Target Device NvRam Successfull (%ldms)", ElapsedMs(ctx.Feedback, startTick)));
        DelayMs(ctx.Feedback, 1000);
    }
    progress.End();
    return true;
}

bool RestoreNvRam(EngineContext& ctx) {
    DeviceSession& s = ctx.Session;
    const InterfaceRegisters& r = s.Registers;
    Reidentify(ctx);
    EngineProgress progress(ctx.Feedback, s.Row);
    const std::string address = DeviceText(s);
    const uint32_t start = ctx.Image.NvRamBase;
    WriteEepromRegister(ctx, r.EepromCommand, EepromCmdIdle);
    ctx.Feedback.SetStatusText("Writing Target Device " + address + " - NvRam");
    const uint32_t startTick = ctx.Feedback.Clock().GetTickCount();

    uint32_t k = 0;
    for (uint32_t page = 0; page < kNvRamPages; ++page) {
        OpenEepromTransfer(ctx, start + kEepromPageBytes * page);
        for (uint32_t n = 0; n < kEepromPageWords - 1; ++n) {
            WriteEepromRegister(ctx, r.EepromData, s.NvRamCopy[k]);
            progress.Show(Percent(k, kNvRamWords));
            ++k;
            if (s.Aborted()) break;
        }
        ctx.Link.WriteRegister(r.EepromCommand, EepromCmdLastWord);
        WriteEepromRegister(ctx, r.EepromData, s.NvRamCopy[k]);
        ++k;
        if (k >= kNvRamWords || s.Aborted()) break;
    }

    WriteEepromRegister(ctx, r.EepromCommand, EepromCmdIdle);
    if (!s.Aborted()) {
        ctx.Feedback.SetStatusText(
            Format("Writing Target Device NvRam Successfull (%ldms)", ElapsedMs(ctx.Feedback, startTick)));
        DelayMs(ctx.Feedback, 1000);
    }
    progress.End();
    return true;
}

}  // namespace engines
