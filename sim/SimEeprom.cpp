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
        if (busy) busyAnswered_ = true;
        return busy ? kEepromBusy : 0;
    }
    if (offset != 1) return registers[address];

    uint16_t word = 0xFFFF;
    if (busyAnswered_) {
        // The data record of a request whose status record answered BUSY: the reader has been
        // told, so this is no fault, but the interface gives nothing.
    } else if (RefusedWhileBusy()) {
    } else if (mode_ == Mode::Reading) {
        word = ReadData();
        if (config_.readBusyPolls > 0 && ++reads_ % config_.readBusyEvery == 0)
            busyLeft_ = config_.readBusyPolls;
        if (lastWord_) EndTransfer();
    } else if (mode_ == Mode::NoAnswer) {
        if (lastWord_) EndTransfer();
    } else {
        ++protocolErrors_;  // no read transfer open
    }
    registers[address] = word;
    return word;
}

bool EepromModel::RefusedWhileBusy() {
    if (!Busy()) return false;
    ++protocolErrors_;
    return true;
}

void EepromModel::Write(uint16_t address, uint16_t value, std::map<uint16_t, uint16_t>& registers) {
    const uint16_t offset = static_cast<uint16_t>(address - config_.commandRegister);
    if (offset == 0) {
        registers[address] = value;
        switch (value) {
            case kEepromIdle:
                // Accepted while busy: it abandons the transfer, not the work in progress.
                EndTransfer();
                break;
            case kEepromStart:
                if (RefusedWhileBusy()) break;
                EndTransfer();
                mode_ = Mode::Opened;
                highLoaded_ = lowLoaded_ = false;
                break;
            case kEepromLastWord:
                lastWord_ = true;
                break;
            case kEepromRead:
                if (RefusedWhileBusy()) break;
                if (mode_ == Mode::Opened && highLoaded_ && lowLoaded_) {
                    Latch(registers, Mode::Reading);
                    busyLeft_ = config_.busyPolls;  // addressing the part and fetching the first word
                } else {
                    ++protocolErrors_;
                    EndTransfer();
                }
                break;
            default:
                ++protocolErrors_;
                break;
        }
        return;
    }
    if (offset != 1) {
        // The address of a transfer is loaded after its start, before its first access.
        if (RefusedWhileBusy()) return;
        if (mode_ != Mode::Opened) {
            ++protocolErrors_;
            return;
        }
        registers[address] = value;
        (offset == 2 ? highLoaded_ : lowLoaded_) = true;
        return;
    }

    if (RefusedWhileBusy()) return;
    if (mode_ == Mode::Opened) {
        if (!highLoaded_ || !lowLoaded_) {
            ++protocolErrors_;
            EndTransfer();
            return;
        }
        Latch(registers, Mode::Writing);
    }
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
