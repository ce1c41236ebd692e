#include "SimSpiFlash.h"

#include <cstddef>

namespace vazsim {

namespace {
constexpr uint8_t kWip = 0x01;
constexpr uint8_t kWel = 0x02;
}  // namespace

SpiFlash::SpiFlash(const Config& config)
    : config_(config), memory_(kSize, config.fill), pageBuffer_(kPageSize, 0xFF), pageTouched_(kPageSize) {}

void SpiFlash::Select() {
    // Selecting again without a Deselect closes the open frame first, so a pending program or
    // erase still takes effect.
    if (selected_) Deselect();
    selected_ = true;
    op_ = Op::None;
    index_ = 0;
    address_ = 0;
}

void SpiFlash::Start(uint8_t opcode) {
    const bool busy = Busy();
    if (busy && opcode != 0x05) {
        // While a cycle runs the part ignores every instruction but the status read.
        ++protocolErrors_;
        op_ = Op::Ignored;
        return;
    }
    switch (opcode) {
        case 0x06:
            op_ = Op::WriteEnable;
            break;
        case 0x04:
            op_ = Op::WriteDisable;
            break;
        case 0x05:
            op_ = Op::ReadStatus;
            // One snapshot per frame; each status frame counts one read of a running cycle.
            status_ = static_cast<uint8_t>((busy ? kWip : 0) | (writeEnable_ ? kWel : 0) | protectBits_);
            // Counted down after the snapshot: with busyReads at 2, the first two status frames
            // show the part busy and the third shows it ready.
            if (busyLeft_ > 0) --busyLeft_;
            break;
        case 0x01:
            op_ = Op::WriteStatus;
            statusGiven_ = false;
            break;
        case 0x03:
            op_ = Op::Read;
            break;
        case 0x0B:
            op_ = Op::FastRead;
            break;
        case 0x02:
            op_ = Op::PageProgram;
            // Only the marks are cleared. Old bytes may stay in the page buffer, because Deselect
            // looks just at the offsets marked in this frame.
            std::fill(pageTouched_.begin(), pageTouched_.end(), false);
            pageData_ = false;
            break;
        case 0xD8:
            op_ = Op::SectorErase;
            break;
        case 0xC7:
        case 0x60:
            op_ = Op::ChipErase;
            break;
        case 0x9F:
            op_ = Op::ReadId;
            break;
        default:
            // Unknown instructions are ignored by the part (probing programmers send them).
            op_ = Op::Ignored;
            break;
    }
}

uint8_t SpiFlash::Transfer(uint8_t mosi) {
    if (!selected_) {
        ++protocolErrors_;
        return 0xFF;
    }
    // The opcode byte does not advance index_, so index 0 is the first byte after it.
    if (op_ == Op::None) {
        Start(mosi);
        return 0xFF;
    }
    const uint32_t i = index_++;
    switch (op_) {
        case Op::ReadStatus:
            // Every byte of the frame returns the same snapshot, so waiting for the end of a cycle
            // takes a new frame per poll.
            return status_;
        case Op::ReadId: {
            if (i >= 3) return 0x00;
            // Sends the most significant byte first: 0x202015 goes out as 0x20, 0x20, 0x15.
            return static_cast<uint8_t>(config_.jedecId >> (16 - 8 * i));
        }
        case Op::WriteStatus:
            if (i == 0) {
                newStatus_ = mosi;
                statusGiven_ = true;
            }
            return 0xFF;
        case Op::Read:
        case Op::FastRead:
        case Op::PageProgram:
        case Op::SectorErase: {
            if (i < 3) {
                // The three address bytes arrive most significant first, and 0x01, 0x23, 0x45 add
                // up to 0x012345.
                address_ = (address_ << 8) | mosi;
                return 0xFF;
            }
            if (op_ == Op::SectorErase) return 0xFF;
            if (op_ == Op::FastRead && i == 3) return 0xFF;  // dummy byte
            if (op_ == Op::PageProgram) {
                // The address counter wraps inside the page; a later byte replaces an earlier one.
                const uint32_t offset = (FrameAddress() + (i - 3)) % kPageSize;
                // For a start address ending in 0xFE the first two bytes go to offsets 254 and
                // 255, and the third to offset 0 of the same page.
                pageBuffer_[offset] = mosi;
                pageTouched_[offset] = true;
                pageData_ = true;
                return 0xFF;
            }
            const uint32_t first = op_ == Op::FastRead ? 4 : 3;
            // A read may run on for as long as the frame lasts; after the last byte of the memory
            // it continues at address 0.
            return memory_[(FrameAddress() + (i - first)) % kSize];
        }
        default:
            return 0xFF;
    }
}

void SpiFlash::Deselect() {
    if (!selected_) return;
    selected_ = false;
    const Op op = op_;
    const bool addressComplete = index_ >= 3;
    op_ = Op::None;
    switch (op) {
        case Op::WriteEnable:
            writeEnable_ = true;
            break;
        case Op::WriteDisable:
            writeEnable_ = false;
            break;
        case Op::WriteStatus:
            if (!writeEnable_ || !statusGiven_) {
                if (!writeEnable_) ++protocolErrors_;
                break;
            }
            protectBits_ = static_cast<uint8_t>(newStatus_ & 0x9C);
            writeEnable_ = false;
            busyLeft_ = config_.busyReads;
            break;
        case Op::PageProgram: {
            if (!writeEnable_ || !addressComplete) {
                ++protocolErrors_;  // ignored without the latch or a whole address
                break;
            }
            writeEnable_ = false;
            if (!pageData_) break;
            const uint32_t page = FrameAddress() & ~(kPageSize - 1);
            for (uint32_t k = 0; k < kPageSize; ++k) {
                if (!pageTouched_[k]) continue;
                const uint32_t at = page + k;
                uint8_t value = pageBuffer_[k];
                if (auto stuck = stuckBits.find(at); stuck != stuckBits.end()) value |= stuck->second;
                memory_[at] &= value;  // programming only clears bits
            }
            Changed(page, kPageSize);
            busyLeft_ = config_.busyReads;
            break;
        }
        case Op::SectorErase: {
            if (!writeEnable_ || !addressComplete) {
                ++protocolErrors_;
                break;
            }
            writeEnable_ = false;
            const uint32_t sector = FrameAddress() & ~(kSectorSize - 1);
            std::fill(memory_.begin() + sector, memory_.begin() + sector + kSectorSize, 0xFF);
            Changed(sector, kSectorSize);
            busyLeft_ = config_.busyReads;
            break;
        }
        case Op::ChipErase:
            if (!writeEnable_) {
                ++protocolErrors_;
                break;
            }
            writeEnable_ = false;
            std::fill(memory_.begin(), memory_.end(), 0xFF);
            Changed(0, kSize);
            busyLeft_ = config_.busyReads;
            break;
        default:
            break;
    }
}

// A part that is not asked keeps no more than a few: then its whole memory counts as changed.
constexpr std::size_t kMaxChangedRanges = 64;

void SpiFlash::Changed(uint32_t offset, uint32_t length) {
    ++changes_;
    if (changedOverflow_) return;
    if (changed_.size() >= kMaxChangedRanges) {
        changed_.clear();
        changedOverflow_ = true;
        return;
    }
    changed_.emplace_back(offset, length);
}

std::vector<std::pair<uint32_t, uint32_t>> SpiFlash::TakeChangedRanges() {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    if (changedOverflow_)
        ranges.emplace_back(0, kSize);
    else
        ranges.swap(changed_);
    changed_.clear();
    changedOverflow_ = false;
    return ranges;
}

}  // namespace vazsim
