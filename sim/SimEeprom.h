// The I2C configuration EEPROM behind four device registers: command/status C, data C+1,
// address high C+2, address low C+3. BUSY means the interface is still working on the previous
// access; any access but a status read, the idle command or the last-word command is refused
// while it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace vazsim {

constexpr uint8_t kEepromDeviceAddress = 0xAE;
constexpr uint32_t kEepromPageBytes = 256;
constexpr uint16_t kEepromBusy = 0x0001;

enum EepromCommand : uint16_t {
    kEepromIdle = 0,
    kEepromStart = 4,
    kEepromLastWord = 5,
    kEepromRead = 6,
};

class EepromModel {
public:
    struct Config {
        uint32_t pages = 1024;
        uint16_t commandRegister = 0x36;
        uint32_t busyPolls = 1;      // after a data word written and after the read command
        uint32_t readBusyPolls = 0;  // after a data word read ...
        uint32_t readBusyEvery = 1;  // ... on every this many reads
        uint8_t fill = 0xFF;
    };

    explicit EepromModel(const Config& config);

    bool Owns(uint16_t address) const {
        return address >= config_.commandRegister && address - config_.commandRegister < 4;
    }
    // registers: the device's register file, which holds the address registers and the last
    // command and data values written.
    uint16_t Read(uint16_t address, std::map<uint16_t, uint16_t>& registers);
    void Write(uint16_t address, uint16_t value, std::map<uint16_t, uint16_t>& registers);
    // A new network request (one VAZRead, VAZWrite or VAZMultiRead) begins.
    void BeginRequest() { busyAnswered_ = false; }

    std::vector<uint8_t>& Memory() { return memory_; }
    const Config& GetConfig() const { return config_; }
    uint32_t ProtocolErrors() const { return protocolErrors_; }
    uint64_t Commits() const { return commits_; }  // pages committed

    bool stuckBusy = false;
    // Word index (byte address / 2) -> xor mask applied to that word when read back.
    std::map<uint32_t, uint16_t> corruptWords;

private:
    enum class Mode { None, Opened, Writing, Reading, NoAnswer };

    bool Busy() const { return stuckBusy || busyLeft_ > 0; }
    uint32_t LoadedAddress(std::map<uint16_t, uint16_t>& registers) const;
    void Latch(std::map<uint16_t, uint16_t>& registers, Mode answered);
    uint16_t ReadData();
    void WriteData(uint16_t value);
    void EndTransfer();
    void Commit();
    // Counts a forbidden access; true when the access must act as no access.
    bool RefusedWhileBusy();

    Config config_;
    std::vector<uint8_t> memory_;
    Mode mode_ = Mode::None;
    bool lastWord_ = false;
    uint32_t busyLeft_ = 0;
    bool busyAnswered_ = false;  // a status read of this request answered BUSY
    bool highLoaded_ = false;    // address registers written since the last start
    bool lowLoaded_ = false;
    uint32_t reads_ = 0;
    uint32_t pointer_ = 0;  // byte address of the next word (reads) or page base (writes)
    uint32_t pageOffset_ = 0;
    std::array<int16_t, kEepromPageBytes> pending_{};  // -1: byte not written in this transfer
    uint32_t protocolErrors_ = 0;
    uint64_t commits_ = 0;
};

}  // namespace vazsim
