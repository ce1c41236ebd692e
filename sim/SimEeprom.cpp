#include "SimEeprom.h"

namespace vazsim {

EepromModel::EepromModel(const Config& config)
    : config_(config), memory_(static_cast<std::size_t>(config.pages) * kEepromPageBytes, config.fill) {
    pending_.fill(-1);
}

uint32_t EepromModel::LoadedAddress(std::map<uint16_t, uint16_t>& registers) const {
    const uint32_t high = registers[static_cast<uint16_t>(config_.commandRegister + 2)];
    const uint32_t low = registers[static_cast<uint16_t>(config_.commandRegister + 3)];
    return (high << 16) | low;
}

void EepromModel::Latch(std::map<uint16_t, uint16_t>& registers, Mode answered) {
    const uint32_t address = LoadedAddress(registers);
    if ((address >> 24) != kEepromDeviceAddress || memory_.empty()) {
        // Nobody acknowledges another I2C address.
        mode_ = Mode::NoAnswer;
        return;
    }
    // Address bits above the part's size are not decoded.
    const uint32_t byteAddress = (address & 0x00FFFFFFu) % static_cast<uint32_t>(memory_.size());
    mode_ = answered;
    if (answered == Mode::Writing) {
        pointer_ = byteAddress & ~(kEepromPageBytes - 1);
        pageOffset_ = byteAddress & (kEepromPageBytes - 1);
        pending_.fill(-1);
    } else {
        pointer_ = byteAddress;
    }
}

uint16_t EepromModel::Read(uint16_t address, std::map<uint16_t, uint16_t>& registers) {
    const uint16_t offset = static_cast<uint16_t>(address - config_.commandRegister);
    if (offset == 0) {
        const bool busy = Busy();
        if (busyLeft_ > 0) --busyLeft_;
        return busy ? kEepromBusy : 0;
    }
    if (offset != 1) return registers[address];

    uint16_t word = 0xFFFF;
    if (Busy()) {
        ++protocolErrors_;
    } else if (mode_ == Mode::Reading) {
        word = ReadData();
        if (lastWord_) EndTransfer();
    } else if (mode_ == Mode::NoAnswer) {
        if (lastWord_) EndTransfer();
    } else {
        ++protocolErrors_;  // no read transfer open
    }
    registers[address] = word;
    return word;
}

void EepromModel::Write(uint16_t address, uint16_t value, std::map<uint16_t, uint16_t>& registers) {
    const uint16_t offset = static_cast<uint16_t>(address - config_.commandRegister);
    registers[address] = value;
    if (offset == 0) {
        switch (value) {
            case kEepromIdle:
                EndTransfer();
                break;
            case kEepromStart:
                EndTransfer();
                mode_ = Mode::Opened;
                break;
            case kEepromLastWord:
                lastWord_ = true;
                break;
            case kEepromRead:
                if (mode_ == Mode::Opened) {
                    Latch(registers, Mode::Reading);
                } else {
                    ++protocolErrors_;
                }
                break;
            default:
                ++protocolErrors_;
                break;
        }
        return;
    }
    if (offset != 1) return;  // address registers are latched when the transfer needs them

    if (Busy()) {
        ++protocolErrors_;
        return;
    }
    if (mode_ == Mode::Opened) Latch(registers, Mode::Writing);
    if (mode_ == Mode::Writing) {
        WriteData(value);
        busyLeft_ = config_.busyPolls;
        if (lastWord_) {
            Commit();
            EndTransfer();
        }
    } else if (mode_ == Mode::NoAnswer) {
        if (lastWord_) EndTransfer();
    } else {
        ++protocolErrors_;  // no write transfer open
    }
}

uint16_t EepromModel::ReadData() {
    const std::size_t size = memory_.size();
    const uint32_t at = pointer_;
    uint16_t word = static_cast<uint16_t>(memory_[at] | (memory_[(at + 1) % size] << 8));
    if ((at & 1u) == 0) {
        auto corrupt = corruptWords.find(at / 2);
        if (corrupt != corruptWords.end()) word ^= corrupt->second;
    }
    pointer_ = static_cast<uint32_t>((at + 2) % size);
    return word;
}

void EepromModel::WriteData(uint16_t value) {
    // The page buffer's counter rolls over inside the page.
    pending_[pageOffset_] = static_cast<int16_t>(value & 0xFF);
    pending_[(pageOffset_ + 1) % kEepromPageBytes] = static_cast<int16_t>(value >> 8);
    pageOffset_ = (pageOffset_ + 2) % kEepromPageBytes;
}

void EepromModel::Commit() {
    for (uint32_t i = 0; i < kEepromPageBytes; ++i) {
        if (pending_[i] >= 0) memory_[pointer_ + i] = static_cast<uint8_t>(pending_[i]);
    }
    pending_.fill(-1);
    ++commits_;
}

void EepromModel::EndTransfer() {
    // An unfinished page write is abandoned: nothing of it reaches the array.
    pending_.fill(-1);
    mode_ = Mode::None;
    lastWord_ = false;
}

}  // namespace vazsim
