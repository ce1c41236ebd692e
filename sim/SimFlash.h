// The configuration-flash bridge of a device: four registers (control, data, address, command)
// in front of one or two SPI flashes, and the device firmware's side of the flash handshake on
// a control register.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "SimModel.h"
#include "SimSpiFlash.h"

namespace vazsim {

class FlashBridgeModel : public DeviceModel {
public:
    enum class Handshake { None, RequestOnly, Full };

    struct Config {
        uint8_t technology = 0;
        int flashes = 1;
        SpiFlash::Config part;
        Handshake handshake = Handshake::None;
        uint16_t handshakeRegister = 0x40;  // library address
        // The value of bit 6 with which a request names flash 1; the other value names flash 2.
        int flash1Bit6 = 0;
        // Per flash: sets bit 5 after a request naming it. A request naming a flash the device
        // does not have is never acknowledged.
        std::array<bool, 2> acknowledge{true, true};
        uint32_t acknowledgeReads = 1;  // reads of the handshake register until it does
        bool releaseAcknowledge = true;
        uint32_t releaseAcknowledgeReads = 1;
    };

    explicit FlashBridgeModel(const Config& config);

    bool Owns(uint16_t address) const override;
    uint16_t Read(Device& device, uint16_t address) override;
    void Write(Device& device, uint16_t address, uint16_t value) override;
    void Observe(Device& device, uint16_t address, uint16_t value) override;
    void ObserveRead(Device& device, uint16_t address) override;
    std::vector<uint8_t>* Memory(const std::string& name) override;
    std::vector<std::string> MemoryNames() const override { return {"flash1", "flash2"}; }
    uint32_t ProtocolErrors() const override;
    uint64_t CompletedChanges() const override {
        uint64_t count = 0;
        for (const auto& part : parts_) count += part->Changes();
        return count;
    }
    std::vector<MemoryRange> TakeChangedRanges() override;
    void ClearFaults() override;

    SpiFlash* Part(int flash) {
        return flash >= 1 && flash <= static_cast<int>(parts_.size()) ? parts_[flash - 1].get() : nullptr;
    }
    Config& GetConfig() { return config_; }

    // Library addresses of the four registers.
    uint16_t control = 0, data = 0, address = 0, command = 0;

private:
    // The flash the last request named; null when the device has no such flash.
    SpiFlash* Current();
    void Request(uint16_t value);
    int Named(uint16_t value) const;  // the flash a request names; 0: one the device lacks
    bool Granted(Device& device) const;
    void CloseRead(Device& device);
    void CloseWrite(Device& device);
    void SendWord(SpiFlash& part, uint16_t word);
    uint16_t ClockWord(SpiFlash& part);
    void StartRead(Device& device);
    void DataWrite(Device& device, uint16_t value);

    Config config_;
    std::vector<std::unique_ptr<SpiFlash>> parts_;
    uint16_t controlWord_ = 0xE000;
    uint16_t commandWord_ = 0;
    uint16_t addressWord_ = 0;
    uint16_t held_ = 0;  // what a data read outside a transfer gives
    SpiFlash* readPart_ = nullptr;
    bool readNothing_ = false;  // a read transfer with no flash behind it: the data lines float high
    SpiFlash* writePart_ = nullptr;
    std::deque<uint16_t> answer_;  // identification words still to deliver
    // The device's side of the handshake.
    enum class State { Idle, Requested, Acknowledged, Granted, Releasing, Released };
    State state_ = State::Idle;
    uint32_t countdown_ = 0;  // reads of the register until bit 5 is set; 0: none pending
    int selected_ = 1;        // the flash the device routes the bridge to; 0: none
    uint32_t protocolErrors_ = 0;
};

}  // namespace vazsim
