// A serial NOR flash as the common SPI command set defines it (M25P16 class): 2 MiB, 64 KiB
// sectors, 256-byte pages, a status register with write-in-progress and write-enable latch,
// and JEDEC identification. Driven byte by byte inside chip-select frames, as on the wire.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace vazsim {

class SpiFlash {
public:
    static constexpr uint32_t kSize = 2u * 1024 * 1024;
    static constexpr uint32_t kSectorSize = 65536;
    static constexpr uint32_t kPageSize = 256;

    struct Config {
        uint32_t jedecId = 0x202015;
        // Status reads (RDSR frames) that still show write-in-progress after an erase or program.
        uint32_t busyReads = 2;
        uint8_t fill = 0xFF;
    };

    explicit SpiFlash(const Config& config);

    // One frame: Select, then one Transfer per byte (MOSI in, MISO out), then Deselect, which
    // is where erase and program start.
    void Select();
    uint8_t Transfer(uint8_t mosi);
    void Deselect();
    bool Selected() const { return selected_; }

    std::vector<uint8_t>& Memory() { return memory_; }
    uint32_t ProtocolErrors() const { return protocolErrors_; }
    // Pages programmed and erases done.
    uint64_t Changes() const { return changes_; }
    // (offset, length) of what they wrote since the last call; empty after more than a few.
    std::vector<std::pair<uint32_t, uint32_t>> TakeChangedRanges();
    bool Busy() const { return stuckBusy || busyLeft_ > 0; }

    // Faults.
    bool stuckBusy = false;
    // Byte offset -> bits that stay 1 when programmed.
    std::map<uint32_t, uint8_t> stuckBits;
    uint32_t jedecId() const { return config_.jedecId; }
    void SetJedecId(uint32_t id) { config_.jedecId = id; }

private:
    enum class Op {
        None,
        Ignored,
        WriteEnable,
        WriteDisable,
        ReadStatus,
        WriteStatus,
        Read,
        FastRead,
        PageProgram,
        SectorErase,
        ChipErase,
        ReadId
    };

    void Start(uint8_t opcode);
    uint32_t FrameAddress() const { return address_ & (kSize - 1); }

    Config config_;
    std::vector<uint8_t> memory_;
    bool selected_ = false;
    Op op_ = Op::None;
    uint32_t index_ = 0;  // bytes of the frame after the opcode
    uint32_t address_ = 0;
    uint8_t status_ = 0;  // the frame's status snapshot
    bool writeEnable_ = false;
    uint8_t protectBits_ = 0;  // status bits 2..4 and 7, kept but not enforced
    uint32_t busyLeft_ = 0;
    std::vector<uint8_t> pageBuffer_;
    std::vector<bool> pageTouched_;
    bool pageData_ = false;
    uint8_t newStatus_ = 0;
    bool statusGiven_ = false;
    uint32_t protocolErrors_ = 0;
    uint64_t changes_ = 0;
    std::vector<std::pair<uint32_t, uint32_t>> changed_;
    bool changedOverflow_ = false;  // too many to list: the whole memory counts as changed
    void Changed(uint32_t offset, uint32_t length);
};

}  // namespace vazsim
