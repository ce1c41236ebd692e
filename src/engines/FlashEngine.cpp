/*
 * Erases, programs and reads back one bitstream flash through the registers of the device's
 * bridge. Writing and verifying each identify the device again, take the flash by the product's
 * handshake and then walk the fixed area sector by sector or page by page. Register traffic goes
 * through Put and Get, which do nothing once the session's abort flag is set, so a sequence runs
 * to its end without checks and its caller tests Aborted() before using a result. The session's
 * FlashProgrammed flag links the two halves: the write clears and sets it, and the verification
 * passes without reading while it is clear.
 */
#include "engines/FlashEngine.h"

#include <memory>
#include <new>

#include "engines/EngineProgress.h"
#include "engines/VerifyBatch.h"
#include "platform/MessageBoxTypes.h"
#include "platform/Text.h"

using platform::Format;

using namespace flash;

namespace {

// The command code sits in the high byte and address bits 16 to 23 in the low byte. Erasing sector
// 11 (address 0xB0000) gives 0xD800 + 0x0B = 0xD80B. An address of 2^24 or more would carry into
// the code.
uint16_t CommandWord(uint8_t code, uint32_t address) {
    return static_cast<uint16_t>((code << 8) + (address >> 16));
}
// The low half of the address, for the address register. Page 300 starts at byte 0x12C00: 0x2C00
// goes here and the 1 goes into the command word.
uint16_t AddressWord(uint32_t address) {
    return static_cast<uint16_t>(address & 0xFFFF);
}

}  // namespace

void CFlashEngine::Put(uint16_t reg, uint16_t value) {
    if (!Aborted()) ctx_.Link.WriteRegister(reg, value);
}

// After an abort the answer is 0, which looks like an idle status or a zero data word, so callers
// must test Aborted() before they trust it.
uint16_t CFlashEngine::Get(uint16_t reg) {
    return Aborted() ? 0 : ctx_.Link.ReadRegister(reg);
}

// Whole seconds, rounded down: 1999 ms counts as 1.
long CFlashEngine::SecondsSince(uint32_t startTick) {
    return static_cast<long>((ctx_.Feedback.Clock().GetTickCount() - startTick) / 1000);
}

// The register sequences, step by step as the device's bridge expects them.

void CFlashEngine::SendFlashWriteEnable() {
    // Needed before each single erase or page program, because a serial flash drops its write
    // enable when such an operation completes.
    const InterfaceRegisters& r = ctx_.Session.Registers;
    Put(r.FlashControl, kControlNeutral);
    Put(r.FlashCommand, CommandWord(kCmdWriteEnable, 0));
    Put(r.FlashData, 0);
}

uint16_t CFlashEngine::ReadFlashStatus() {
    const InterfaceRegisters& r = ctx_.Session.Registers;
    // The command is sent anew for each status read, so every poll fetches a fresh value.
    Put(r.FlashCommand, CommandWord(kCmdReadStatus, 0));
    Put(r.FlashControl, kControlReadStart);
    Put(r.FlashControl, kControlNeutral);
    return Get(r.FlashData);
}

// Only starts the erase. The caller sends the write enable first and waits with WaitFlashReady
// afterwards.
void CFlashEngine::EraseFlashSector(uint32_t address) {
    const InterfaceRegisters& r = ctx_.Session.Registers;
    Put(r.FlashControl, kControlNeutral);
    Put(r.FlashCommand, CommandWord(kCmdSectorErase, address));
    Put(r.FlashAddress, AddressWord(address));
    Put(r.FlashData, 0);
}

// Like the erase, this needs a write enable before it and a wait after it. count must be at least
// 1, since the last word is sent separately.
void CFlashEngine::ProgramFlashPage(uint32_t address, const uint16_t* words, uint32_t count) {
    const InterfaceRegisters& r = ctx_.Session.Registers;
    Put(r.FlashCommand, CommandWord(kCmdPageProgram, address));
    Put(r.FlashAddress, AddressWord(address));
    Put(r.FlashControl, kControlNeutral);
    // All words but the last go out under the neutral control word. With 128 words, that is 0 to
    // 126 here, then word 127 after the control register announces it as the last.
    for (uint32_t i = 0; i + 1 < count; ++i) Put(r.FlashData, words[i]);
    Put(r.FlashControl, kControlLastWord);
    Put(r.FlashData, words[count - 1]);
    Put(r.FlashControl, kControlNeutral);
}

bool CFlashEngine::ReadFlashPage(uint32_t address, uint16_t* words, uint32_t count,
                                 engines::CVerifyBatch* batch) {
    const InterfaceRegisters& r = ctx_.Session.Registers;
    Put(r.FlashControl, kControlNeutral);
    Put(r.FlashCommand, CommandWord(kCmdFastRead, address));
    Put(r.FlashAddress, AddressWord(address));
    Put(r.FlashControl, kControlReadStart);
    // Stays true without a batch, so the plain read fails only on an abort.
    bool held = true;
    if (batch)
        held = batch->ReadSame(LibraryAddress(r.FlashData), count - 1, words);
    else
        for (uint32_t i = 0; i + 1 < count; ++i) words[i] = Get(r.FlashData);
    // The read is ended before the last word is fetched, so the loop or batch above stops one word
    // short and the final word is a single register read in both cases.
    Put(r.FlashControl, kControlReadEnd);
    Put(r.FlashControl, kControlNeutral);
    words[count - 1] = Get(r.FlashData);
    return held && !Aborted();
}

uint32_t CFlashEngine::ReadFlashId() {
    const InterfaceRegisters& r = ctx_.Session.Registers;
    Put(r.FlashCommand, CommandWord(kCmdReadId, 0));
    Put(r.FlashControl, kControlReadStart);
    Put(r.FlashControl, kControlNeutral);
    const uint32_t first = Get(r.FlashData);
    const uint32_t second = Get(r.FlashData);
    // The first word carries two identification bytes and the low byte of the second word the
    // third: 0x2020 and 0x15 give 0x202015, the form FindFlashPart compares.
    return first * 256 + (second & 0xFF);
}

// Has no return value: a flash that stays busy is reported here and sets the abort flag, which the
// caller must test. The limit is a number of reads, not a time.
void CFlashEngine::WaitFlashReady() {
    if (Aborted()) return;
    for (uint32_t read = 0; read < kStatusReads; ++read) {
        const uint16_t status = ReadFlashStatus();
        // Must come before the busy test, as an aborted read returns 0 and would pass for a ready
        // flash.
        if (Aborted()) return;  // the failure has been reported
        if ((status & kStatusWriteInProgress) == 0) return;
    }
    ctx_.Session.NoteFailure(ReasonCode::DeviceBusy, "Target Device EEprom Remains Busy");
    ctx_.Feedback.MessageBox("Target Device EEprom Remains Busy",
                             platform::MB_OK | platform::MB_ICONEXCLAMATION);
    ctx_.Session.SetAbort();
}

bool CFlashEngine::AwaitAcknowledge(uint16_t reg, bool clearUnacknowledged) {
    platform::IClock& clock = ctx_.Feedback.Clock();
    // Both ticks are uint32_t, so the difference t - t0 stays right when the tick count wraps past
    // zero.
    const uint32_t t0 = clock.GetTickCount();
    uint32_t t = t0;
    uint16_t s = 0;
    do {
        s = Get(reg);
        clock.Sleep(kHandshakePauseMs);
        t = clock.GetTickCount();
    } while ((s & kAcknowledgeBit) == 0 && t - t0 <= kHandshakeLimitMs && !Aborted());
    // Judged by the elapsed time, not by the bit. An abort within the limit also ends the loop and
    // gives true, so callers still check Aborted() before going on.
    const bool acknowledged = t - t0 <= kHandshakeLimitMs;
    // Writes back the value last read with only the acknowledge bit cleared, for example 0xE0
    // becomes 0xC0. The request bit is left as it was read.
    if (acknowledged || clearUnacknowledged) Put(reg, static_cast<uint16_t>(s & ~kAcknowledgeBit));
    return acknowledged;
}

bool CFlashEngine::RequestFlashAccess(int flash, bool verifying) {
    const Technology technology = DeviceTechnology();
    const uint16_t reg = DeviceControlRegister(technology);
    uint16_t v = Get(reg);
    // Flash 2 needs both bits. For flash 1 the second bit depends on the firmware id of the loaded
    // file, not on that of the device.
    const bool bothBits = flash == 1 || FileRequestsBothFlashes(ctx_.Image.Identity[0].FirmwareId,
                                                                FlashHandshake::Full, technology);
    // The other bits of the register are kept. From 0x40, a request for flash 1 alone gives 0x80,
    // and one with both bits gives 0xC0.
    v = static_cast<uint16_t>(bothBits ? (v | kRequestBit | kSecondFlashBit)
                                       : ((v | kRequestBit) & ~kSecondFlashBit));
    Put(reg, v);
    return AwaitAcknowledge(reg, !(verifying && technology == Technology::ZiVuvu));
}

// Drops the request bit and waits for the same acknowledge bit as the request does. The
// second-flash bit is left as read.
bool CFlashEngine::ReleaseFlashAccess() {
    const uint16_t reg = DeviceControlRegister(DeviceTechnology());
    const uint16_t v = Get(reg);
    Put(reg, static_cast<uint16_t>(v & ~kRequestBit));
    return AwaitAcknowledge(reg, true);
}

// Unlike RequestFlashAccess, this only sets the second-flash bit when the file asks for it and
// does not clear it otherwise.
void CFlashEngine::RequestOnlyExchange() {
    uint16_t v = Get(kRequestOnlyRegister);
    v |= kRequestBit;
    if (FileRequestsBothFlashes(ctx_.Image.Identity[0].FirmwareId, FlashHandshake::RequestOnly,
                                DeviceTechnology()))
        v |= kSecondFlashBit;
    Put(kRequestOnlyRegister, v);
    AwaitAcknowledge(kRequestOnlyRegister, true);  // its outcome is not used
}

// The image keeps ownership. A null pointer is allowed, as PageWords then yields zeros.
const uint16_t* CFlashEngine::ImageWords(int flash) const {
    return ctx_.Image.Bitstream[flash].get();
}

namespace {

// Page p of an image: words past the loaded words read as zero, whatever the buffer holds.
void PageWords(const uint16_t* image, uint32_t loadedWords, uint32_t page, uint16_t* out) {
    // With 200 loaded words, page 1 starts at word 128, so it takes 72 words from the image and 56
    // zeros.
    const uint32_t first = page * kWordsPerPage;
    for (uint32_t i = 0; i < kWordsPerPage; ++i)
        out[i] = (image && first + i < loadedWords) ? image[first + i] : 0;
}

// Percentage after a phase that ended in the sector of page lastPage.
int FinalPagePercent(uint32_t lastPage) {
    // Rounds up to the end of the sector: page 300 lies in sector 1 and counts as 512 of 3072
    // pages, and page 3071 as all 3072.
    return Percent((lastPage / kPagesPerSector + 1) * kPagesPerSector, kPages);
}

}  // namespace

// Checks the part, takes the flash, erases all sectors, writes all pages and hands the flash back.
// An abort skips the remaining phases. The outcome is left in the session's abort flag and noted
// failure.
void CFlashEngine::WriteFlashImage(int row, int flash) {
    // Comes before the product lookup and the technology checks, which read the identity from the
    // session.
    Reidentify(ctx_);
    DeviceSession& session = ctx_.Session;
    const ProductInfo& product = LookUpProduct(session.Identity.DevicePID, session.Identity.FirmwareId);
    const std::string n = Format("%01d", flash + 1);
    const std::string address = platform::MacText(session.Address.bytes);
    IFeedback& feedback = ctx_.Feedback;

    if (!Aborted()) {
        const uint32_t id = ReadFlashId();
        // An unknown part stops the run before anything is erased, because the sector and page
        // sizes used below are known to fit only the listed parts.
        if (!Aborted() && FindFlashPart(id) == nullptr) {
            session.NoteFailure(ReasonCode::PartMismatch, "Unknown eeprom device");
            feedback.MessageBox("Unknown eeprom device", platform::MB_OK | platform::MB_ICONERROR);
            session.SetAbort();
        }
    }
    // Cleared before the handshake, so that the early return below leaves it false and the
    // verification passes over this flash.
    session.FlashProgrammed[flash] = false;

    if (product.Handshake == FlashHandshake::RequestOnly && !Aborted()) RequestOnlyExchange();
    if (product.Handshake == FlashHandshake::Full && !Aborted()) {
        const bool acknowledged = RequestFlashAccess(flash);
        // A ZA-100 device that will not hand over flash 2 keeps it untouched.
        if (!acknowledged && flash == 1 && DeviceTechnology() == Technology::Za100) return;
    }

    if (!Aborted()) {
        EngineProgress progress(feedback, row);
        const std::string erasing = "Erasing Target Device " + address + " Xilinx " + n;
        feedback.SetStatusText(erasing);
        // The flash takes no erase or write while an earlier operation is still running.
        WaitFlashReady();
        const uint32_t start = feedback.Clock().GetTickCount();
        uint32_t s = 0;
        // The exit test is at the bottom, so s stays on the last sector handled and s + 1 is the
        // number done, 12 after a full pass.
        for (;; ++s) {
            feedback.SetStatusText(erasing + Format(" - Sector #%03d", static_cast<int>(s)));
            progress.Show(Percent(s, kSectors));
            SendFlashWriteEnable();
            EraseFlashSector(s * kSectorBytes);
            WaitFlashReady();
            if (s + 1 >= kSectors || Aborted()) break;
        }
        progress.Show(Percent(s + 1, kSectors));
        if (!Aborted()) {
            feedback.SetStatusText(Format("Erasing Target Device Xilinx %s Successfull ( %d Sectors, %ld s )",
                                          n.c_str(), static_cast<int>(s + 1), SecondsSince(start)));
            DelayMs(feedback, 1000);
        }
    }

    if (!Aborted()) {
        EngineProgress progress(feedback, row);
        feedback.SetStatusText("Writing Target Device " + address);
        WaitFlashReady();
        const uint32_t start = feedback.Clock().GetTickCount();
        const uint16_t* image = ImageWords(flash);
        uint16_t words[kWordsPerPage];
        uint32_t p = 0;
        for (;; ++p) {
            feedback.SetStatusText(Format("Writing Target Device %s Xilinx %s - Page #%04d", address.c_str(),
                                          n.c_str(), static_cast<int>(p)));
            progress.Show(Percent(p, kPages));
            // Pages beyond the loaded words are programmed too, as zeros, so the whole area has
            // known content for the verification to compare.
            PageWords(image, ctx_.Image.ImageWordCount, p, words);
            SendFlashWriteEnable();
            ProgramFlashPage(p * kPageBytes, words, kWordsPerPage);
            WaitFlashReady();
            if (p + 1 >= kPages || Aborted()) break;
        }
        progress.Show(FinalPagePercent(p));
        if (!Aborted()) {
            feedback.SetStatusText(
                Format("Writing Target Device Xilinx %s Successfull ( %d Pages, %ld s )", n.c_str(),
                       static_cast<int>((p / kPagesPerSector + 1) * kPagesPerSector), SecondsSince(start)));
            DelayMs(feedback, 1000);
        }
    }

    // Applies to the full handshake only; RequestOnlyExchange has no counterpart here.
    if (product.Handshake == FlashHandshake::Full && !Aborted()) ReleaseFlashAccess();
    // Marked also when the hand-back went unacknowledged: the verification then reads the flash
    // back (and fails if the device still holds it) instead of passing unread.
    session.FlashProgrammed[flash] = true;
}

// True when all pages match or the flash was not programmed. False on a mismatch, an abort, a
// refused handshake or a missing buffer. verifyOnly changes only the texts.
bool CFlashEngine::VerifyFlashImage(int row, bool verifyOnly, int flash) {
    Reidentify(ctx_);
    DeviceSession& session = ctx_.Session;
    const ProductInfo& product = LookUpProduct(session.Identity.DevicePID, session.Identity.FirmwareId);
    const std::string n = Format("%01d", flash + 1);
    const std::string address = platform::MacText(session.Address.bytes);
    IFeedback& feedback = ctx_.Feedback;
    bool result = false;

    if (!session.FlashProgrammed[flash]) return true;

    if (product.Handshake == FlashHandshake::Full && !Aborted()) {
        // An abort during the request is left out here, so it is not noted a second time as a
        // refused hand-over.
        if (!RequestFlashAccess(flash, true) && !Aborted()) {
            const std::string text =
                Format(verifyOnly ? "Comparing Target Device %s Xilinx %s Failed: the device "
                                    "did not hand over its flash"
                                  : "Verifying Target Device %s Xilinx %s Failure: the device "
                                    "did not hand over its flash",
                       address.c_str(), n.c_str());
            session.NoteFailure(ReasonCode::DeviceBusy, text);
            feedback.SetStatusText(text);
            return false;
        }
    }

    if (!Aborted()) {
        // With nothrow, a failed allocation gives null and is reported below instead of throwing.
        std::unique_ptr<uint16_t[]> buffer(new (std::nothrow) uint16_t[kWordsPerPage]);
        if (!buffer) {
            session.NoteFailure(ReasonCode::OutOfMemory, "Can't allocate the verify buffer");
            feedback.MessageBox("Can't allocate the verify buffer",
                                platform::MB_OK | platform::MB_ICONEXCLAMATION);
        } else {
            EngineProgress progress(feedback, row);
            const std::string verifying = "Verifying Target Device " + address + " Xilinx " + n;
            feedback.SetStatusText(verifying);
            const uint32_t start = feedback.Clock().GetTickCount();
            const uint16_t* image = ImageWords(flash);
            uint16_t expected[kWordsPerPage];
            engines::CVerifyBatch batch(ctx_, "flash " + n);
            bool mismatch = false;
            uint32_t p = 0;
            for (;; ++p) {
                feedback.SetStatusText(verifying + Format(" - Page #%04d", static_cast<int>(p)));
                progress.Show(Percent(p, kPages));
                WaitFlashReady();
                PageWords(image, ctx_.Image.ImageWordCount, p, expected);
                const uint32_t at = p * kPageBytes;
                // The first function reads the page word by word, the second through the batch and
                // tells whether it held. Each sends the full command and address, so either can
                // start the page over from its beginning.
                batch.ReadPage({[&](uint16_t* out) { ReadFlashPage(at, out, kWordsPerPage); },
                                [&](uint16_t* out) { return ReadFlashPage(at, out, kWordsPerPage, &batch); },
                                [](uint32_t) {}},
                               p, expected, kWordsPerPage, buffer.get());
                for (uint32_t i = 0; i < kWordsPerPage && !mismatch; ++i) mismatch = buffer[i] != expected[i];
                // Leaves p on the differing page, which is the page the failure note below
                // records.
                if (mismatch || Aborted() || p + 1 >= kPages) break;
            }
            progress.Show(FinalPagePercent(p));
            if (mismatch) {
                const char* text = verifyOnly ? "Comparing Target Device And \"RBT\" File Failed"
                                              : "Verifying Target Device Failure";
                // The word is given as -1, unknown, because the comparison keeps only the fact
                // that some word differed.
                session.NoteFailure(FailureReason::Mismatch(text, flash, p, -1));
                feedback.SetStatusText(text);
            }
            if (!mismatch && !Aborted()) {
                result = true;
                const char* text = verifyOnly
                                       ? "Comparing Target Device Xilinx %s And \"RBT\" File Successfully"
                                         " ( %d Pages, %ld s )"
                                       : "Verifying Target Device Xilinx %s Successfull ( %d Pages, %ld s )";
                feedback.SetStatusText(
                    Format(text, n.c_str(), static_cast<int>(kPages), SecondsSince(start)));
                DelayMs(feedback, 1000);
            }
        }
    }

    // Depends on ReleasesFlash, not on the handshake kind, and also runs after a mismatch. Only an
    // abort skips it.
    if (product.ReleasesFlash && !Aborted()) ReleaseFlashAccess();
    return result;
}
