// The configuration-flash engine: the serial flash behind the device's four bridge registers
// (control, command, address, data), the flash handshake on the device control register, and
// the erase, write and read-back of a Xilinx bitstream.
#pragma once

#include <cstdint>
#include <string>

#include "device/InterfaceRegisters.h"
#include "device/Products.h"
#include "engines/DeviceSession.h"
#include "engines/FlashParts.h"

namespace engines {
class CVerifyBatch;
}

namespace flash {

// Control words of the bridge.
constexpr uint16_t kControlNeutral = 0xE000;
constexpr uint16_t kControlLastWord = 0xE001;
constexpr uint16_t kControlReadStart = 0xE002;
constexpr uint16_t kControlReadEnd = 0xE003;

// Serial-flash command codes, in the high byte of the command register.
constexpr uint8_t kCmdWriteEnable = 0x06;
constexpr uint8_t kCmdReadStatus = 0x05;
constexpr uint8_t kCmdSectorErase = 0xD8;
constexpr uint8_t kCmdPageProgram = 0x02;
constexpr uint8_t kCmdFastRead = 0x0B;
constexpr uint8_t kCmdReadId = 0x9F;

constexpr uint16_t kStatusWriteInProgress = 0x0001;
constexpr uint32_t kStatusReads = 65536;  // status reads before the flash counts as stuck busy

// Fixed geometry of the configuration flash.
constexpr uint32_t kSectors = 12;
constexpr uint32_t kPagesPerSector = 256;
constexpr uint32_t kPages = kSectors * kPagesPerSector;
constexpr uint32_t kWordsPerPage = 128;
constexpr uint32_t kSectorBytes = 65536;
constexpr uint32_t kPageBytes = 256;
constexpr uint32_t kImageWords = kPages * kWordsPerPage;  // 393,216

// Every accepted part holds the fixed area in its own sector and page geometry.
constexpr bool FitsTheArea(const FlashPart& part) {
    return part.SectorBytes == kSectorBytes && part.PageBytes == kPageBytes &&
           part.SizeBytes >= kSectors * kSectorBytes;
}
constexpr bool AllPartsFitTheArea() {
    for (const FlashPart& part : kFlashParts)
        if (!FitsTheArea(part)) return false;
    return true;
}
static_assert(AllPartsFitTheArea());

// Device control register bits of the handshake.
constexpr uint16_t kRequestBit = 0x80;
constexpr uint16_t kSecondFlashBit = 0x40;
constexpr uint16_t kAcknowledgeBit = 0x20;
constexpr uint32_t kHandshakePauseMs = 50;
constexpr uint32_t kHandshakeLimitMs = 2000;
// The request-only group asks on the ZA-100 register whatever the technology.
constexpr uint16_t kRequestOnlyRegister = DeviceControlRegister(Technology::Za100);

}  // namespace flash

// One engine call's view of the flash of the session's device.
class CFlashEngine {
public:
    explicit CFlashEngine(EngineContext& ctx) : ctx_(ctx) {}

    // Register sequences.
    void SendFlashWriteEnable();
    uint16_t ReadFlashStatus();
    void EraseFlashSector(uint32_t address);
    void ProgramFlashPage(uint32_t address, const uint16_t* words, uint32_t count);
    // The data words in a row in batches when one is given (false: the batch did not hold).
    bool ReadFlashPage(uint32_t address, uint16_t* words, uint32_t count,
                       engines::CVerifyBatch* batch = nullptr);
    uint32_t ReadFlashId();
    void WaitFlashReady();

    // Handshake of the full-handshake group; true when acknowledged.
    // verifying: the verification's request, which on ZI-Vuvu leaves an unacknowledged request
    // standing.
    bool RequestFlashAccess(int flash, bool verifying = false);
    bool ReleaseFlashAccess();

    // flash: 0 for flash 1, 1 for flash 2.
    void WriteFlashImage(int row, int flash);
    bool VerifyFlashImage(int row, bool verifyOnly, int flash);

private:
    // One register access; none once the abort flag is set, so a device that stopped answering
    // costs one error box, not one per remaining access of the sequence.
    void Put(uint16_t reg, uint16_t value);
    uint16_t Get(uint16_t reg);
    // The acknowledge wait of both directions: true when bit 5 came within the limit.
    bool AwaitAcknowledge(uint16_t reg, bool clearUnacknowledged);
    void RequestOnlyExchange();
    const uint16_t* ImageWords(int flash) const;
    bool Aborted() const { return ctx_.Session.Aborted(); }
    Technology DeviceTechnology() const { return TechnologyOf(ctx_.Session.Identity.Technology); }
    long SecondsSince(uint32_t startTick);

    EngineContext& ctx_;
};
