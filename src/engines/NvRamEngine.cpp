// The NvRam pages at the end of the configuration EEPROM hold the device's own data: they are
// read before an image write and written back after it, so that an update keeps them.
#include <algorithm>

#include "engines/EepromEngine.h"
#include "engines/EngineProgress.h"
#include "engines/EngineSupport.h"

using platform::Format;

namespace engines {

namespace {

constexpr uint32_t kNvRamPages = kNvRamWords / kEepromPageWords;
constexpr unsigned kError = platform::MB_OK | platform::MB_ICONERROR;

// One sequential read of the NvRam pages; progress only when one is given.
void ReadNvRamWords(EngineContext& ctx, uint16_t* words, EngineProgress* progress) {
    DeviceSession& s = ctx.Session;
    const InterfaceRegisters& r = s.Registers;
    OpenEepromTransfer(ctx, ctx.Image.NvRamBase);
    WriteEepromRegister(ctx, r.EepromCommand, EepromCmdRead);
    for (uint32_t k = 0; k < kNvRamWords; ++k) {
        const uint16_t word = ReadEepromData(ctx, r.EepromData);
        if (progress) progress->Show(Percent(k, kNvRamWords));
        words[k] = word;
        if (s.Aborted()) break;
    }
    ctx.Link.WriteRegister(r.EepromCommand, EepromCmdLastWord);
    ReadEepromData(ctx, r.EepromData);  // ends the sequential read
    ctx.Link.WriteRegister(r.EepromCommand, EepromCmdIdle);
}

// Writes the two pages of the copy; a page whose transfer failed is abandoned, never committed
// with a word missing.
void WriteNvRamPages(EngineContext& ctx, EngineProgress& progress) {
    DeviceSession& s = ctx.Session;
    const InterfaceRegisters& r = s.Registers;
    uint32_t k = 0;
    for (uint32_t page = 0; page < kNvRamPages && !s.Aborted(); ++page) {
        OpenEepromTransfer(ctx, ctx.Image.NvRamBase + kEepromPageBytes * page);
        for (uint32_t n = 0; n < kEepromPageWords - 1 && !s.Aborted(); ++n) {
            WriteEepromRegister(ctx, r.EepromData, s.NvRamCopy[k]);
            progress.Show(Percent(k, kNvRamWords));
            ++k;
        }
        if (s.Aborted()) break;
        ctx.Link.WriteRegister(r.EepromCommand, EepromCmdLastWord);
        WriteEepromRegister(ctx, r.EepromData, s.NvRamCopy[k]);
        ++k;
    }
    if (s.Aborted()) ctx.Link.WriteRegister(r.EepromCommand, EepromCmdIdle);
}

}  // namespace

bool ReadNvRam(EngineContext& ctx, uint16_t* words) {
    WriteEepromRegister(ctx, ctx.Session.Registers.EepromCommand, EepromCmdIdle);
    ReadNvRamWords(ctx, words, nullptr);
    return !ctx.Session.Aborted();
}

bool SaveNvRam(EngineContext& ctx) {
    DeviceSession& s = ctx.Session;
    const InterfaceRegisters& r = s.Registers;
    Reidentify(ctx);
    const std::string address = DeviceText(s);
    WriteEepromRegister(ctx, r.EepromCommand, EepromCmdIdle);
    ctx.Feedback.SetStatusText("Reading Target Device " + address + " - NvRam");

    EngineProgress progress(ctx.Feedback, s.Row);
    const uint32_t startTick = ctx.Feedback.Clock().GetTickCount();
    ReadNvRamWords(ctx, s.NvRamCopy, &progress);
    // A read that lost or invented a word would be written back for good: read again.
    uint16_t again[kNvRamWords] = {};
    if (!s.Aborted()) ReadNvRamWords(ctx, again, nullptr);
    if (!s.Aborted() && !std::equal(again, again + kNvRamWords, s.NvRamCopy)) {
        const std::string text = Format(
            "The NvRam of device %s read differently twice.\n"
            "Nothing was written; the device keeps its firmware and settings.",
            address.c_str());
        s.NoteFailure(ReasonCode::NvRamNotKept, text);
        ctx.Feedback.MessageBox(text, kError);
        s.SetAbort();
    }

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
    WriteEepromRegister(ctx, r.EepromCommand, EepromCmdIdle);
    ctx.Feedback.SetStatusText("Writing Target Device " + address + " - NvRam");
    const uint32_t startTick = ctx.Feedback.Clock().GetTickCount();

    WriteNvRamPages(ctx, progress);
    WriteEepromRegister(ctx, r.EepromCommand, EepromCmdIdle);

    // A write the library took but the device did not leaves the pages different: write them
    // once more, then give up loudly.
    bool kept = false;
    for (int attempt = 0; attempt < 2 && !s.Aborted() && !kept; ++attempt) {
        if (attempt > 0) {
            WriteNvRamPages(ctx, progress);
            WriteEepromRegister(ctx, r.EepromCommand, EepromCmdIdle);
        }
        uint16_t back[kNvRamWords] = {};
        kept = ReadNvRam(ctx, back) && std::equal(back, back + kNvRamWords, s.NvRamCopy);
    }
    if (!s.Aborted() && !kept) {
        const std::string file =
            s.NvRamCopyFile.empty() ? std::string() : "\nIts saved copy is " + s.NvRamCopyFile + ".";
        const std::string text =
            Format("The NvRam of device %s does not read back as saved.%s", address.c_str(), file.c_str());
        s.NoteFailure(ReasonCode::NvRamNotKept, text);
        ctx.Feedback.MessageBox(text, kError);
        s.SetAbort();
    }

    if (!s.Aborted()) {
        ctx.Feedback.SetStatusText(
            Format("Writing Target Device NvRam Successfull (%ldms)", ElapsedMs(ctx.Feedback, startTick)));
        DelayMs(ctx.Feedback, 1000);
    }
    progress.End();
    return kept && !s.Aborted();
}

}  // namespace engines
