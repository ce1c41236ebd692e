// The JTAG port of a device of the .xlx kind, and the one part on its chain: a full IEEE 1149.1
// TAP with an 8-bit instruction register in front of 256 programmable rows of 64 bits.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SimModel.h"

namespace vazsim {

enum class TapState : uint8_t {
    TestLogicReset,
    RunTestIdle,
    SelectDrScan,
    CaptureDr,
    ShiftDr,
    Exit1Dr,
    PauseDr,
    Exit2Dr,
    UpdateDr,
    SelectIrScan,
    CaptureIr,
    ShiftIr,
    Exit1Ir,
    PauseIr,
    Exit2Ir,
    UpdateIr,
};
const char* TapStateName(TapState state);
TapState NextTapState(TapState state, bool tms);

enum JtagInstruction : uint8_t {
    kIdcode = 0x01,
    kIscEnable = 0xE8,
    kIscProgram = 0xEA,
    kIscErase = 0xED,
    kIscRead = 0xEE,
    kIscDisable = 0xF0,
    kBypass = 0xFF,
};

constexpr uint32_t kJtagRows = 256;
constexpr uint32_t kJtagRowBytes = 8;
constexpr uint32_t kIscDrBits = 72;  // bits 0-7 row address, bits 8-71 data

// How long the part must stay in Run-Test/Idle for an erase or a row program to complete. Time
// passes on the clock, and by at least 1 us for each TCK cycle clocked there (a TCK of at most
// 1 MHz), so that a player that clocks its waits instead of sleeping gets them counted too.
struct JtagTiming {
    uint32_t eraseUs = 100000;
    uint32_t programUs = 10000;
};

// Microseconds on some monotonic clock.
using JtagClockUs = std::function<uint64_t()>;
uint64_t SteadyClockUs();

// The part behind the TAP, clocked one TCK at a time. Usable without a device (the bridge to
// independent JTAG tools drives it directly).
class JtagPart {
public:
    explicit JtagPart(uint32_t idcode = 0x0CA5E0B5, JtagTiming timing = {},
                      JtagClockUs clock = SteadyClockUs);

    // One rising TCK edge with the given TMS and TDI; gives the TDO the host sampled at it.
    bool Clock(bool tms, bool tdi);
    // What the TDO line shows now: the shift register's bit 0 in Shift-IR/Shift-DR, high
    // otherwise (not driven, pulled up), unless a stuck fault holds it.
    bool Tdo() const;
    // TRST: straight to Test-Logic-Reset.
    void ResetTap();

    TapState State() const { return state_; }
    uint8_t Instruction() const { return instruction_; }
    bool Programming() const { return programming_; }
    uint32_t Configurations() const { return configurations_; }
    uint32_t ProtocolErrors() const { return protocolErrors_; }
    uint32_t Idcode() const { return idcode_; }
    // Erases and row programs completed.
    uint64_t Changes() const { return changes_; }

    uint64_t Row(uint32_t row) const;
    void SetRow(uint32_t row, uint64_t value);
    // Rows as bytes: row r at 8 r, little-endian.
    std::vector<uint8_t>& Memory() { return rows_; }
    // Completes an erase or program whose time in Run-Test/Idle has passed.
    void Settle();
    JtagTiming& Timing() { return timing_; }

    // Faults.
    int stuckTdo = -1;                                  // 0 or 1 holds the TDO line; -1 none
    std::set<std::pair<uint32_t, uint32_t>> stuckBits;  // (row, bit) that stay 1 when programmed

private:
    using Dr = unsigned __int128;
    void Capture();
    void UpdateInstruction();
    void UpdateData();
    uint32_t DrLength() const;
    void Moved(TapState previous);

    // An erase or a row program: it takes effect once the TAP has been in Run-Test/Idle for
    // its time, and is lost when the TAP leaves earlier (or never gets there).
    struct Pending {
        enum class Kind { None, Erase, Program } kind = Kind::None;
        uint8_t row = 0;
        uint64_t data = 0;
        bool idle = false;  // in Run-Test/Idle since `since`, for `cycles` TCK cycles
        uint64_t since = 0;
        uint64_t cycles = 0;
    };

    uint32_t idcode_;
    JtagTiming timing_;
    JtagClockUs clock_;
    Pending pending_;
    TapState state_ = TapState::TestLogicReset;
    uint8_t instruction_ = kIdcode;
    uint8_t irShift_ = 0;
    Dr drShift_ = 0;
    bool programming_ = false;
    bool erasePending_ = false;
    uint8_t readAddress_ = 0;
    uint32_t configurations_ = 0;
    uint32_t protocolErrors_ = 0;
    uint64_t changes_ = 0;
    std::vector<uint8_t> rows_;
};

// The port register: a word of up to five clock slots in, the TDO of the slots and BUSY out.
class JtagPortModel : public DeviceModel {
public:
    JtagPortModel(uint16_t address, uint32_t idcode, uint32_t busyReads, JtagTiming timing);

    bool Owns(uint16_t address) const override { return address == address_; }
    uint16_t Read(Device& device, uint16_t address) override;
    void Write(Device& device, uint16_t address, uint16_t value) override;
    std::vector<uint8_t>* Memory(const std::string& name) override;
    std::vector<std::string> MemoryNames() const override { return {"jtag"}; }
    uint32_t ProtocolErrors() const override { return protocolErrors_ + part_.ProtocolErrors(); }
    uint64_t CompletedChanges() const override { return part_.Changes(); }
    void ClearFaults() override;

    JtagPart& Part() { return part_; }
    bool stuckBusy = false;

private:
    uint16_t address_;
    uint32_t busyReads_;
    uint32_t busyLeft_ = 0;
    uint16_t lastTdo_ = 0;
    uint32_t protocolErrors_ = 0;
    JtagPart part_;
};

}  // namespace vazsim
