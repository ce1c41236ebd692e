/*
 * Drives a device's JTAG port by packing TMS and TDI clocks into words, sending each word and
 * taking the TDO bits from its readback. The packer lives in the session and keeps a half-filled
 * word between calls, so each TAP sequence ends with a flush that sends its last clocks.
 * Instruction and data shifts start from reset or idle, as tapState tells, and finish in
 * Run-Test/Idle. A false result means the sequence stopped where it was.
 */
#include "engines/JtagPort.h"

#include <vector>

#include "engines/DeviceSession.h"
#include "platform/MessageBoxTypes.h"
#include "platform/Text.h"

using platform::Format;

namespace {

constexpr unsigned kErrorBox = platform::MB_OK | platform::MB_ICONERROR;

uint16_t PortAddress(EngineContext& ctx) {
    return LibraryAddress(ctx.Session.Registers.Jtag);
}

// Packs one cycle and sends the word it completes.
bool Clock(EngineContext& ctx, bool tms, bool tdi, bool flush = false) {
    // True also when the clock was only stored and nothing was sent yet. The readback is dropped,
    // so this serves only clocks whose TDO does not matter.
    uint16_t word = 0;
    if (!ctx.Session.JtagPacker.AddClock(tms, tdi, flush, &word)) return true;
    uint16_t readback = 0;
    return WriteJtagWord(ctx, word, &readback);
}

// A shift of a 32-bit value by 32 is undefined in C++, so full words get their own case. 5 bits
// give 0x1F.
uint32_t LowMask(uint32_t bits) {
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

}  // namespace

// Returns true when the word is full or flushed, and only then sets *word and starts a new one.
// The clock count is kept so that the reader knows how many TDO bits count.
bool CJtagClockPacker::AddClock(bool tms, bool tdi, bool flush, uint16_t* word) {
    const uint16_t k = nextSlot_;
    currentWord_ |= kSlotPresent[k];
    if (tms) currentWord_ |= kSlotTms[k];
    if (tdi) currentWord_ |= kSlotTdi[k];
    nextSlot_ = static_cast<uint16_t>(k + 1);
    if (nextSlot_ < kJtagSlots && !flush) return false;
    *word = static_cast<uint16_t>(currentWord_);
    clocksInLastWord_ = nextSlot_;
    currentWord_ = 0;
    nextSlot_ = 0;
    return true;
}

// Maps the index in shift order to a place in an array whose highest word is shifted first. index
// must be below bits. For 40 bits, 0 to 7 are word 1, bits 0 to 7, and 8 to 39 are word 0.
JtagBitPosition JtagBitAt(uint32_t bits, uint32_t index) {
    const uint32_t r = bits % 32;
    const uint32_t w = bits / 32;
    if (r > 0) {
        if (index < r) return {w, index};
        index -= r;
    }
    // Whole words below the partial one (or from the top word), each from bit 0 up.
    return {w - 1 - index / 32, index % 32};
}

bool JtagInstructionLengthValid(uint32_t length) {
    return length >= 1 && length <= 32;
}

void ShowInstructionLengthRefused(EngineContext& ctx, uint32_t length) {
    const std::string text =
        Format("ERROR : Instruction length of %lu bits refused (the JTAG port shifts 1 to 32 bits)",
               static_cast<unsigned long>(length));
    ctx.Session.NoteFailure(ReasonCode::FileRefused, text);
    ctx.Feedback.MessageBox(text, kErrorBox);
}

bool WriteJtagWord(EngineContext& ctx, uint16_t word, uint16_t* readback) {
    *readback = 0;
    if (ctx.Link.Write(PortAddress(ctx), static_cast<uint16_t>(word | kJtagStart)) != VAZ_OK) return false;
    if (ctx.Link.Read(PortAddress(ctx), readback) != VAZ_OK) return false;
    // The readback is complete only once the port is idle, so the wait reads it again and leaves
    // the final value there.
    if (*readback & kJtagBusy) return WaitJtagIdle(ctx, readback);
    return true;
}

bool WaitJtagIdle(EngineContext& ctx, uint16_t* readback) {
    platform::IClock& clock = ctx.Feedback.Clock();
    const uint32_t start = clock.GetTickCount();
    for (;;) {
        if (ctx.Link.Read(PortAddress(ctx), readback) != VAZ_OK) return false;
        const uint32_t now = clock.GetTickCount();
        // Tested before the time-out, so a port found idle on a late read still counts as success.
        if ((*readback & kJtagBusy) == 0) return true;
        if (now - start > kJtagBusyTimeoutMs) break;
    }
    ctx.Session.NoteFailure(ReasonCode::DeviceBusy, "ERROR: TimeOut waiting for JTAG BUSY rd = 0");
    ctx.Feedback.MessageBox("ERROR: TimeOut waiting for JTAG BUSY rd = 0", kErrorBox);
    ctx.Session.SetAbort();  // a port that stays busy is an engine time-out for the run
    return false;
}

bool ResetJtagPort(EngineContext& ctx) {
    uint16_t value = 0;
    if (ctx.Link.Read(PortAddress(ctx), &value) != VAZ_OK) return false;
    // The port must finish a running word before the zero is written.
    if ((value & kJtagBusy) && !WaitJtagIdle(ctx, &value)) return false;
    return ctx.Link.Write(PortAddress(ctx), 0) == VAZ_OK;
}

bool GotoTapState(EngineContext& ctx, uint32_t state) {
    if (state == 0) {
        // Five clocks with TMS high reach Test-Logic-Reset from whichever state the TAP is in. The
        // fifth one flushes the word.
        for (int i = 0; i < 5; ++i)
            if (!Clock(ctx, true, false, i == 4)) return false;
        return true;
    }
    // One clock with TMS low goes from reset to Run-Test/Idle, or stays there. Other state numbers
    // send nothing and succeed.
    if (state == 1) return Clock(ctx, false, false, true);
    return true;
}

bool ShiftInstruction(EngineContext& ctx, uint32_t length, uint32_t value, uint32_t tapState) {
    // Also keeps the shifts of value below within 0 to 31.
    if (!JtagInstructionLengthValid(length)) {
        ShowInstructionLengthRefused(ctx, length);
        return false;
    }
    // From reset, one extra clock goes to Run-Test/Idle first; the next four then lead through
    // Select-DR, Select-IR and Capture-IR to Shift-IR.
    if (tapState == 0 && !Clock(ctx, false, false)) return false;
    if (!Clock(ctx, true, false) || !Clock(ctx, true, false) || !Clock(ctx, false, false) ||
        !Clock(ctx, false, false))
        return false;
    // Lowest bit first. The last bit goes out with TMS high, because leaving Shift-IR takes the
    // same clock that shifts it.
    for (uint32_t i = 0; i + 1 < length; ++i)
        if (!Clock(ctx, false, (value >> i) & 1)) return false;
    if (!Clock(ctx, true, (value >> (length - 1)) & 1)) return false;
    return Clock(ctx, true, false) && Clock(ctx, false, false, true);
}

// Shifts the data, collects TDO and compares it under the mask. mask and expected are trimmed in
// place, so the caller's arrays change.
bool SendXSDRTDO(EngineContext& ctx, uint32_t bits, const uint32_t* tdi, uint32_t* mask, uint32_t* expected,
                 uint32_t tapState) {
    if (bits == 0) {
        ctx.Session.NoteFailure(ReasonCode::FileRefused, "ERROR : SendXSDRTDO called with less then 1 bits!");
        ctx.Feedback.MessageBox("ERROR : SendXSDRTDO called with less then 1 bits!", kErrorBox);
        return false;
    }
    if (bits > kJtagMaxBits) {  // the arrays hold no more; the player refuses such values earlier
        const std::string text =
            Format("ERROR : Can't read %ld bits from memory table", static_cast<long>(bits));
        ctx.Session.NoteFailure(ReasonCode::FileRefused, text);
        ctx.Feedback.MessageBox(text, kErrorBox);
        return false;
    }
    CJtagClockPacker& packer = ctx.Session.JtagPacker;

    // Preamble to Shift-DR; the flush starts the data in slot 0 of a new word.
    if (tapState == 0 && !Clock(ctx, false, false)) return false;
    if (!Clock(ctx, true, false) || !Clock(ctx, false, false) || !Clock(ctx, false, false, true))
        return false;

    uint16_t status = 0;
    if (ctx.Link.Read(PortAddress(ctx), &status) != VAZ_OK) return false;
    if ((status & kJtagBusy) && !WaitJtagIdle(ctx, &status)) return false;

    const uint32_t words = (bits + 31) / 32;
    std::vector<uint32_t> received(words, 0);
    for (uint32_t i = 0; i < bits; ++i) {
        const JtagBitPosition at = JtagBitAt(bits, i);
        const bool last = i + 1 == bits;
        uint16_t word = 0;
        // The last bit carries TMS high to leave Shift-DR and flushes a word that may be partly
        // filled.
        if (!packer.AddClock(last, (tdi[at.word] >> at.bit) & 1, last, &word)) continue;
        uint16_t readback = 0;
        if (!WriteJtagWord(ctx, word, &readback)) return false;
        const uint32_t clocks = packer.LastWordClocks();
        // Index of the bit in slot 0 of this word: a word of 4 clocks completed at i = 11 covers
        // bits 8 to 11.
        const uint32_t firstBit = i + 1 - clocks;
        for (uint32_t k = 0; k < clocks; ++k) {
            if (((readback >> k) & 1) == 0) continue;
            const JtagBitPosition tdo = JtagBitAt(bits, firstBit + k);
            received[tdo.word] |= 1u << tdo.bit;
        }
    }

    // Postamble: Update-DR, Run-Test/Idle.
    if (!Clock(ctx, true, false) || !Clock(ctx, false, false, true)) return false;

    const uint32_t r = bits % 32;
    for (uint32_t n = 0; n < words; ++n) {
        const uint32_t index = words - 1 - n;
        // The highest word is compared first and may be partial. For 40 bits, word 1 keeps 8 bits
        // and word 0 all 32.
        const uint32_t m = LowMask(n == 0 && r > 0 ? r : 32);
        received[index] &= m;
        expected[index] &= m;
        mask[index] &= m;
        if (mask[index] == 0) continue;
        // Shows the text at the first word really compared, then moves the phase on so that later
        // words don't repeat it.
        if (ctx.Session.XsvfPhase == 2) {
            ctx.Feedback.SetStatusText("Verifying Target Device");
            ctx.Session.XsvfPhase = 1;
        }
        if ((received[index] & mask[index]) != (expected[index] & mask[index])) {
            const std::string text = Format(
                "ERROR:\nTDOReceived = 0x%08lx\ndoes not match\nTDOExpected = 0x%08lx (TDOMask = "
                "0x%08lx)\nBits #%ld to #%ld of %ld",
                static_cast<unsigned long>(received[index]), static_cast<unsigned long>(expected[index]),
                static_cast<unsigned long>(mask[index]), static_cast<long>(index * 32),
                static_cast<long>(index * 32 + 32), static_cast<long>(bits));
            // Ends at the first difference. The TAP is already back in Run-Test/Idle, as the
            // postamble ran before the comparison.
            ctx.Session.NoteFailure(FailureReason::Mismatch(text, 0, -1, index));
            ctx.Feedback.MessageBox(text, kErrorBox);
            return false;
        }
    }
    return true;
}
