// The TAP and the programmable part, clocked edge by edge; no device or world around them.
#include <algorithm>
#include <chrono>

#include "SimJtag.h"

namespace vazsim {

namespace {

// Transitions of IEEE 1149.1, by state: {TMS 0, TMS 1}.
constexpr TapState kNext[16][2] = {
    {TapState::RunTestIdle, TapState::TestLogicReset},  // Test-Logic-Reset
    {TapState::RunTestIdle, TapState::SelectDrScan},    // Run-Test/Idle
    {TapState::CaptureDr, TapState::SelectIrScan},      // Select-DR-Scan
    {TapState::ShiftDr, TapState::Exit1Dr},             // Capture-DR
    {TapState::ShiftDr, TapState::Exit1Dr},             // Shift-DR
    {TapState::PauseDr, TapState::UpdateDr},            // Exit1-DR
    {TapState::PauseDr, TapState::Exit2Dr},             // Pause-DR
    {TapState::ShiftDr, TapState::UpdateDr},            // Exit2-DR
    {TapState::RunTestIdle, TapState::SelectDrScan},    // Update-DR
    {TapState::CaptureIr, TapState::TestLogicReset},    // Select-IR-Scan
    {TapState::ShiftIr, TapState::Exit1Ir},             // Capture-IR
    {TapState::ShiftIr, TapState::Exit1Ir},             // Shift-IR
    {TapState::PauseIr, TapState::UpdateIr},            // Exit1-IR
    {TapState::PauseIr, TapState::Exit2Ir},             // Pause-IR
    {TapState::ShiftIr, TapState::UpdateIr},            // Exit2-IR
    {TapState::RunTestIdle, TapState::SelectDrScan},    // Update-IR
};

// The strings follow the order of the TapState enumerators, since TapStateName indexes with the
// enum value, and the rows of kNext rely on the same order. A state that is added or moved has to
// change in all three places.
constexpr const char* kStateNames[16] = {
    "Test-Logic-Reset", "Run-Test/Idle", "Select-DR-Scan", "Capture-DR",     "Shift-DR",   "Exit1-DR",
    "Pause-DR",         "Exit2-DR",      "Update-DR",      "Select-IR-Scan", "Capture-IR", "Shift-IR",
    "Exit1-IR",         "Pause-IR",      "Exit2-IR",       "Update-IR",
};

}  // namespace

const char* TapStateName(TapState state) {
    return kStateNames[static_cast<int>(state)];
}

TapState NextTapState(TapState state, bool tms) {
    return kNext[static_cast<int>(state)][tms ? 1 : 0];
}

uint64_t SteadyClockUs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

JtagPart::JtagPart(uint32_t idcode, JtagTiming timing, JtagClockUs clock)
    : idcode_(idcode), timing_(timing), clock_(std::move(clock)), rows_(kJtagRows * kJtagRowBytes, 0xFF) {}

// Neither this nor SetRow checks row. The part's own calls pass a uint8_t, which covers exactly
// the 256 rows; an outside caller has to stay below kJtagRows.
uint64_t JtagPart::Row(uint32_t row) const {
    uint64_t value = 0;
    for (uint32_t k = 0; k < kJtagRowBytes; ++k)
        value |= static_cast<uint64_t>(rows_[row * kJtagRowBytes + k]) << (8 * k);
    return value;
}

void JtagPart::SetRow(uint32_t row, uint64_t value) {
    for (uint32_t k = 0; k < kJtagRowBytes; ++k)
        rows_[row * kJtagRowBytes + k] = static_cast<uint8_t>(value >> (8 * k));
}

// Clock puts TDI in at bit length - 1, so this value fixes how many TCK cycles a bit needs from
// TDI to TDO: 72 for a row, 1 for BYPASS.
uint32_t JtagPart::DrLength() const {
    switch (instruction_) {
        case kIdcode:
            return 32;
        case kIscProgram:
        case kIscRead:
            return kIscDrBits;
        default:
            return 1;  // BYPASS, and every instruction without a register of its own
    }
}

bool JtagPart::Tdo() const {
    if (stuckTdo >= 0) return stuckTdo != 0;
    if (state_ == TapState::ShiftIr) return (irShift_ & 1) != 0;
    if (state_ == TapState::ShiftDr) return (drShift_ & 1) != 0;
    return true;
}

void JtagPart::Capture() {
    switch (instruction_) {
        case kIdcode:
            drShift_ = idcode_;
            break;
        case kIscProgram:
            drShift_ = 1;
            break;
        case kIscRead:
            if (!programming_) {
                ++protocolErrors_;  // rows are readable in programming mode only
                drShift_ = 0;
            } else {
                // A row read takes two scans. The first shifts in an address, which UpdateData
                // keeps in readAddress_, and the next capture loads that row. While it is shifted
                // out, the address of the following row can be shifted in.
                drShift_ = (static_cast<Dr>(Row(readAddress_)) << 8) | readAddress_;
            }
            break;
        default:
            drShift_ = 0;
            break;
    }
}

void JtagPart::UpdateInstruction() {
    instruction_ = irShift_;
    erasePending_ = false;
    switch (instruction_) {
        case kIscEnable:
            programming_ = true;
            break;
        case kIscDisable:
            // Only a disable that ends programming mode counts as a configuration; a second one in
            // a row changes nothing.
            if (programming_) ++configurations_;
            programming_ = false;
            break;
        case kIscErase:
            // The erase is only armed here. Moved starts it if the very next state is
            // Run-Test/Idle; a TAP that goes on to Select-DR-Scan does not start it, and the next
            // instruction update disarms it.
            if (programming_)
                erasePending_ = true;
            else
                ++protocolErrors_;
            break;
        default:
            break;
    }
}

void JtagPart::UpdateData() {
    const uint8_t address = static_cast<uint8_t>(drShift_ & 0xFF);
    const uint64_t data = static_cast<uint64_t>(drShift_ >> 8);
    if (instruction_ == kIscProgram) {
        if (!programming_) {
            ++protocolErrors_;
            return;
        }
        pending_ = Pending{Pending::Kind::Program, address, data};
    } else if (instruction_ == kIscRead) {
        readAddress_ = address;
    }
}

void JtagPart::Settle() {
    if (!pending_.idle) return;
    const uint64_t needed = pending_.kind == Pending::Kind::Erase ? timing_.eraseUs : timing_.programUs;
    // Clock time and counted TCK cycles add up: with programUs at 10000, 4000 us on the clock plus
    // 6000 cycles are enough.
    if (clock_() - pending_.since + pending_.cycles < needed) return;
    if (pending_.kind == Pending::Kind::Erase) {
        std::fill(rows_.begin(), rows_.end(), 0xFF);
    } else {
        uint64_t written = pending_.data;
        for (const auto& [row, bit] : stuckBits)
            if (row == pending_.row) written |= uint64_t{1} << bit;
        // Programming can only clear bits, so the data is ANDed in: 0x3C over a row holding 0xF0
        // leaves 0x30. A stuck bit was set in written just before, so it keeps what the row held.
        SetRow(pending_.row, Row(pending_.row) & written);
    }
    ++changes_;
    pending_ = {};
}

// What an edge into the new state starts or ends.
void JtagPart::Moved(TapState previous) {
    const bool idleNow = state_ == TapState::RunTestIdle;
    if (previous == TapState::RunTestIdle && idleNow && pending_.idle) ++pending_.cycles;
    // Settle has to run before pending_ is cleared, so that an operation whose time has passed is
    // still carried out when the TAP leaves; a shorter stay drops it.
    if (previous == TapState::RunTestIdle && !idleNow) {
        Settle();
        pending_ = {};  // left before its time: not done
    }
    // programming_ is left alone, so a TAP reset neither ends programming mode nor counts as a
    // configuration.
    if (state_ == TapState::TestLogicReset) {
        instruction_ = kIdcode;
        erasePending_ = false;
        pending_ = {};
    } else if (state_ == TapState::UpdateIr) {
        UpdateInstruction();
    } else if (state_ == TapState::UpdateDr) {
        UpdateData();
    } else if (idleNow && previous == TapState::UpdateIr && erasePending_) {
        erasePending_ = false;
        if (programming_ && instruction_ == kIscErase) pending_ = Pending{Pending::Kind::Erase};
    } else if (previous == TapState::UpdateDr && !idleNow) {
        pending_ = {};  // a program that never reached Run-Test/Idle
    }
    // This stays after the branches above, because an erase gets its pending_ on this same edge.
    // The entering edge is not a cycle: entering and then clocking five more times with TMS 0
    // gives cycles = 5.
    if (idleNow && previous != TapState::RunTestIdle && pending_.kind != Pending::Kind::None) {
        pending_.idle = true;
        pending_.since = clock_();
    }
}

void JtagPart::ResetTap() {
    state_ = TapState::TestLogicReset;
    instruction_ = kIdcode;
    erasePending_ = false;
    pending_ = {};
}

// TDO is sampled before anything moves, so the host gets the bit that was on the line before the
// edge. A shift happens on the edge that leaves the state, which means the last bit of a scan goes
// in together with TMS 1: 8 instruction bits take seven clocks with TMS 0 and an eighth with TMS
// 1.
bool JtagPart::Clock(bool tms, bool tdi) {
    const bool tdo = Tdo();
    // The action of the state the edge leaves, then the move.
    switch (state_) {
        case TapState::CaptureIr:
            irShift_ = 0x01;
            break;
        case TapState::ShiftIr:
            irShift_ = static_cast<uint8_t>((irShift_ >> 1) | (tdi ? 0x80 : 0));
            break;
        case TapState::CaptureDr:
            Capture();
            break;
        case TapState::ShiftDr: {
            const uint32_t length = DrLength();
            drShift_ = (drShift_ >> 1) | (static_cast<Dr>(tdi ? 1 : 0) << (length - 1));
            drShift_ &= (static_cast<Dr>(1) << length) - 1;
            break;
        }
        default:
            break;
    }
    const TapState previous = state_;
    state_ = NextTapState(state_, tms);
    Moved(previous);
    return tdo;
}

}  // namespace vazsim
