// The I2C configuration EEPROM engine: the register protocol, the page-by-page write of the
// image and the sequential read-back that verifies it.
#include "engines/EepromEngine.h"

#include <algorithm>
#include <cstring>

#include "engines/EngineProgress.h"
#include "engines/EngineSupport.h"
#include "engines/VerifyBatch.h"

using platform::Format;

namespace engines {

namespace {

constexpr size_t kMultiReadAreaBytes = 4096;

// The image words, with zero words past the end so that a partial last page is completed.
class ImageWords {
public:
    // Without a bitstream the count is 0, so indexing yields zeros and never touches the null
    // pointer. Otherwise it is capped at kBitstreamWords, whatever count the image claims.
    explicit ImageWords(const FirmwareImage& image)
        : words_(image.Bitstream[0].get()),
          count_(words_ ? std::min<uint32_t>(image.ImageWordCount, kBitstreamWords) : 0) {}
    bool Present() const { return words_ != nullptr; }
    uint32_t Count() const { return count_; }
    uint16_t operator[](uint32_t i) const { return i < count_ ? words_[i] : 0; }

private:
    const uint16_t* words_;
    uint32_t count_;
};

// The link's result is dropped. The value starts at 0, which looks like an idle status, so a
// caller that polls must test the abort flag before believing it.
uint16_t ReadInterfaceRegister(EngineContext& ctx, uint16_t reg) {
    uint16_t value = 0;
    ctx.Link.Read(LibraryAddress(reg), &value);
    return value;
}

}  // namespace

void WaitEepromIdle(EngineContext& ctx) {
    DeviceSession& s = ctx.Session;
    if (s.Aborted()) return;
    for (uint32_t poll = 0; poll < kEepromBusyPolls; ++poll) {
        const uint16_t status = ReadInterfaceRegister(ctx, s.Registers.EepromCommand);
        if (s.Aborted()) return;  // the failed read has been reported
        if ((status & kEepromStatusBusy) == 0) return;
    }
    s.NoteFailure(ReasonCode::DeviceBusy, "Target Device EEprom Remains Busy");
    ctx.Feedback.MessageBox("Target Device EEprom Remains Busy",
                            platform::MB_OK | platform::MB_ICONEXCLAMATION);
    s.SetAbort();
}

void WriteEepromRegister(EngineContext& ctx, uint16_t reg, uint16_t value) {
    ctx.Link.WriteRegister(reg, value);
    const uint16_t status = ReadInterfaceRegister(ctx, ctx.Session.Registers.EepromCommand);
    if (status & kEepromStatusBusy) WaitEepromIdle(ctx);
}

uint16_t ReadEepromData(EngineContext& ctx, uint16_t reg) {
    alignas(8) uint8_t records[kMultiReadAreaBytes] = {};
    const uint16_t statusAddress = LibraryAddress(ctx.Session.Registers.EepromCommand);
    const uint16_t dataAddress = LibraryAddress(reg);
    // Record 0 asks for the status register and record 1 for the data register. Each takes its
    // address in bytes 0 and 1 and gives back its word in bytes 2 and 3.
    std::memcpy(records, &statusAddress, 2);
    std::memcpy(records + VAZ_MULTIREAD_RECORD_SIZE, &dataAddress, 2);
    uint32_t count = 2;
    if (ctx.Link.MultiRead(&count, records) != VAZ_OK)
        return 0;  // whatever the records hold after a failure is not data

    uint16_t status = 0;
    uint16_t word = 0;
    std::memcpy(&status, records + 2, 2);
    std::memcpy(&word, records + VAZ_MULTIREAD_RECORD_SIZE + 2, 2);
    if (status & kEepromStatusBusy) {
        // The data read of a busy interface does not count: fetch the word again once idle.
        WaitEepromIdle(ctx);
        word = ReadInterfaceRegister(ctx, reg);
    }
    return word;
}

void WriteEepromImage(EngineContext& ctx) {
    DeviceSession& s = ctx.Session;
    const InterfaceRegisters& r = s.Registers;
    const ImageWords image(ctx.Image);
    if (!image.Present()) return;  // the run refuses a missing image before it gets here
    const uint32_t pageCount = ctx.Image.ImagePageCount;
    const uint32_t start = ctx.Image.ImageBase;

    Reidentify(ctx);
    SaveNvRam(ctx);
    if (s.Aborted()) return;
    // On disk before the first write: a crash or power loss from here on must not take the
    // device's settings with it.
    if (s.KeepNvRamCopy) {
        std::string where;
        if (!s.KeepNvRamCopy(s, ctx.Image.NvRamBase, &where)) {
            const std::string text = Format(
                "The NvRam of device %s could not be saved to disk: %s\n"
                "Nothing was written; the device keeps its firmware and settings.",
                DeviceText(s).c_str(), where.c_str());
            s.NoteFailure(ReasonCode::NvRamNotKept, text);
            ctx.Feedback.MessageBox(text, platform::MB_OK | platform::MB_ICONERROR);
            s.SetAbort();
            return;
        }
        s.NvRamCopyFile = where;
    }

    EngineProgress progress(ctx.Feedback, s.Row);
    const std::string address = DeviceText(s);
    WriteEepromRegister(ctx, r.EepromCommand, EepromCmdIdle);
    ctx.Feedback.SetStatusText("Writing Target Device " + address);
    const uint32_t startTick = ctx.Feedback.Clock().GetTickCount();

    uint32_t i = 0;
    uint32_t page = 0;
    do {
        ctx.Feedback.SetStatusText(
            Format("Writing Target Device %s - Page #%03d", address.c_str(), static_cast<int>(page)));
        OpenEepromTransfer(ctx, start + kEepromPageBytes * page);
        for (uint32_t n = 0; n < kEepromPageWords - 1; ++n) {
            WriteEepromRegister(ctx, r.EepromData, image[i]);
            ++i;
            if (s.Aborted()) break;
        }
        if (s.Aborted()) {
            // Abandoned, not committed: a page with a word missing would be worse than the old one.
            ctx.Link.WriteRegister(r.EepromCommand, EepromCmdIdle);
            break;
        }
        ctx.Link.WriteRegister(r.EepromCommand, EepromCmdLastWord);
        WriteEepromRegister(ctx, r.EepromData, image[i]);
        ++i;
        ++page;
        progress.Show(Percent(page, pageCount));
    } while (i < image.Count() && page < pageCount && !s.Aborted());

    DelayMs(ctx.Feedback, 500);
    WriteEepromRegister(ctx, r.EepromCommand, EepromCmdIdle);
    if (!s.Aborted()) {
        ctx.Feedback.SetStatusText(Format("Writing Target Device Successfull ( %d Pages, %ld s )",
                                          static_cast<int>(page), ElapsedMs(ctx.Feedback, startTick) / 1000));
        DelayMs(ctx.Feedback, 1000);
    }
    progress.End();
    if (!s.Aborted()) RestoreNvRam(ctx);
}

bool VerifyEepromImage(EngineContext& ctx, bool verifyOnly) {
    DeviceSession& s = ctx.Session;
    const InterfaceRegisters& r = s.Registers;
    const ImageWords image(ctx.Image);
    if (!image.Present()) return false;
    const uint32_t pageCount = ctx.Image.ImagePageCount;
    const uint32_t start = ctx.Image.ImageBase;

    Reidentify(ctx);
    bool mismatch = false;
    const std::string address = DeviceText(s);
    WriteEepromRegister(ctx, r.EepromCommand, EepromCmdIdle);
    ctx.Feedback.SetStatusText("Verifying Target Device " + address);

    OpenEepromTransfer(ctx, start);
    WriteEepromRegister(ctx, r.EepromCommand, EepromCmdRead);

    EngineProgress progress(ctx.Feedback, s.Row);
    const uint32_t startTick = ctx.Feedback.Clock().GetTickCount();
    int64_t lastPage = -1;
    uint32_t i = 0;
    uint32_t page = 0;
    CEepromVerifyWords words(
        ctx, start, [&image](uint32_t k) { return image[k]; },
        std::min(image.Count(), pageCount * kEepromPageWords));
    for (;;) {
        if (words.Next() != image[i]) mismatch = true;
        ++i;
        page = i / kEepromPageWords;
        if (page != lastPage) {
            lastPage = page;
            ctx.Feedback.SetStatusText(
                Format("Verifying Target Device %s - Page #%03d", address.c_str(), static_cast<int>(page)));
            progress.Show(Percent(page, pageCount));
        }
        if (i >= image.Count() || page >= pageCount || mismatch) break;
        if (s.Aborted()) break;
    }

    if (mismatch) {
        const char* text = verifyOnly ? "Comparing Target Device And \"RBT\" File Failed"
                                      : "Verifying Target Device Failure";
        s.NoteFailure(FailureReason::Mismatch(text, 0, (i - 1) / kEepromPageWords, i - 1));
        ctx.Feedback.SetStatusText(text);
    }

    ctx.Link.WriteRegister(r.EepromCommand, EepromCmdLastWord);
    ReadEepromData(ctx, r.EepromData);  // ends the sequential read
    ctx.Link.WriteRegister(r.EepromCommand, EepromCmdIdle);

    bool result = false;
    if (!mismatch && !s.Aborted()) {
        const char* text = verifyOnly ? "Comparing Target Device And \"RBT\" File Successfully"
                                      : "Verifying Target Device Successfull";
        ctx.Feedback.SetStatusText(Format("%s ( %d Pages, %ld s )", text, static_cast<int>(page),
                                          ElapsedMs(ctx.Feedback, startTick) / 1000));
        DelayMs(ctx.Feedback, 1000);
        result = true;
    }
    progress.End();
    return result;
}

}  // namespace engines
