// The JTAG port a device exposes as one 16-bit register: the clock packer, the busy handling and
// the three shifts (instruction, TAP state, data with TDO comparison) the XSVF player builds on.
#pragma once

#include <cstdint>

struct EngineContext;

// Word written to the JTAG register: five slots of (TMS, TDI, present), bit 15 starts the word.
constexpr uint16_t kJtagStart = 0x8000;
// Value read back: TDO of slot k in bit k, BUSY in bit 5.
constexpr uint16_t kJtagBusy = 0x0020;
constexpr int kJtagSlots = 5;
constexpr uint32_t kJtagBusyTimeoutMs = 2000;
// Largest bit string a shift takes: 4096 words of 32 bits.
constexpr uint32_t kJtagMaxWords = 4096;
constexpr uint32_t kJtagMaxBits = kJtagMaxWords * 32;

class CJtagClockPacker {
public:
    virtual ~CJtagClockPacker() = default;

    // Adds one clock cycle; true with the completed word in *word when five cycles are in or
    // flush is set (the packer is empty again then).
    bool AddClock(bool tms, bool tdi, bool flush, uint16_t* word);
    uint16_t LastWordClocks() const { return clocksInLastWord_; }
    bool Empty() const { return nextSlot_ == 0; }

    static constexpr uint32_t kSlotPresent[kJtagSlots] = {0x4, 0x20, 0x100, 0x800, 0x4000};
    static constexpr uint32_t kSlotTms[kJtagSlots] = {0x1, 0x8, 0x40, 0x200, 0x1000};
    static constexpr uint32_t kSlotTdi[kJtagSlots] = {0x2, 0x10, 0x80, 0x400, 0x2000};

private:
    uint32_t currentWord_ = 0;
    uint16_t nextSlot_ = 0;
    uint16_t clocksInLastWord_ = 0;
};

// Where bit i (0 = first shifted) of an n-bit string sits in its word array: the first word
// shifted is word n div 32 with its n mod 32 low bits (word n/32 - 1 with 32 when that is 0),
// then every lower word whole, down to word 0.
struct JtagBitPosition {
    uint32_t word;
    uint32_t bit;
};
JtagBitPosition JtagBitAt(uint32_t bits, uint32_t index);

// The port operations; false on failure (reported, or shown with its message).
bool WriteJtagWord(EngineContext& ctx, uint16_t word, uint16_t* readback);
bool WaitJtagIdle(EngineContext& ctx, uint16_t* readback);
bool ResetJtagPort(EngineContext& ctx);
// tapState: 0 takes the TAP to be in Test-Logic-Reset, anything else in Run-Test/Idle.
bool ShiftInstruction(EngineContext& ctx, uint32_t length, uint32_t value, uint32_t tapState);
bool GotoTapState(EngineContext& ctx, uint32_t state);
// Shifts bits bits of tdi through the data register and compares TDO with expected under mask;
// mask and expected are narrowed to the shifted bits. Arrays hold kJtagMaxWords words.
bool SendXSDRTDO(EngineContext& ctx, uint32_t bits, const uint32_t* tdi, uint32_t* mask, uint32_t* expected,
                 uint32_t tapState);

// What the XSVF player needs of a JTAG port, and all it knows of one. Shifts start from
// Test-Logic-Reset (tapState 0) or Run-Test/Idle (any other) and end in Run-Test/Idle; each
// returns false on a failure it has shown and kept as the device's reason.
class IJtagTap {
public:
    virtual ~IJtagTap() = default;
    virtual bool ShiftIr(uint32_t length, uint32_t value, uint32_t tapState) = 0;
    // Shifts bits bits of tdi through the data register and compares the TDO captured with
    // expected under mask (both narrowed to the shifted bits).
    virtual bool ShiftDr(uint32_t bits, const uint32_t* tdi, uint32_t* mask, uint32_t* expected,
                         uint32_t tapState) = 0;
    // 0: Test-Logic-Reset; 1: Run-Test/Idle (from Test-Logic-Reset).
    virtual bool GotoState(uint32_t state) = 0;
    // The TAP stays in Run-Test/Idle for the time, while the player waits it on the host's clock.
    virtual void RunTest(uint32_t microseconds) = 0;
};

// The JTAG register of a device (the functions above) as the player's port.
class CJtagRegisterPort final : public IJtagTap {
public:
    explicit CJtagRegisterPort(EngineContext& ctx) : ctx_(ctx) {}
    bool ShiftIr(uint32_t length, uint32_t value, uint32_t tapState) override {
        return ShiftInstruction(ctx_, length, value, tapState);
    }
    bool ShiftDr(uint32_t bits, const uint32_t* tdi, uint32_t* mask, uint32_t* expected,
                 uint32_t tapState) override {
        return SendXSDRTDO(ctx_, bits, tdi, mask, expected, tapState);
    }
    bool GotoState(uint32_t state) override { return GotoTapState(ctx_, state); }
    // The device's part runs on its own while the player waits.
    void RunTest(uint32_t /*microseconds*/) override {}

private:
    EngineContext& ctx_;
};

// The message for an instruction length the port cannot shift (1 to 32 bits fit).
bool JtagInstructionLengthValid(uint32_t length);
void ShowInstructionLengthRefused(EngineContext& ctx, uint32_t length);
