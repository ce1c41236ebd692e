/*
 * Simulates the serial boot loader of an NXP LPC micro-controller behind three UART registers of a
 * device. Register accesses drive it: Tick moves bytes from tx_ to PartReceive, which echoes them,
 * joins them into lines and passes each line to the handler for state_, while the answers wait in
 * rx_ for the host. Observe watches the device's control register for the sequences that reset the
 * part into its boot loader or its program. Erasing and copying to flash need an unlock and
 * prepared sectors first. BuildLpc makes the model from a scenario, and the exported functions
 * reach it under the world mutex.
 */
#include "SimLpc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "SimJson.h"
#include "SimWorld.h"
#include "vaz_sim_lpc.h"

namespace vazsim {

namespace {

// NXP's ISP return codes.
enum : unsigned {
    // The values go out on the wire: Reply prints them in decimal, so kSectorNotPrepared reaches
    // the host as "9" and a line end.
    kSuccess = 0,
    kInvalidCommand = 1,
    kSrcAddrError = 2,
    kDstAddrError = 3,
    kSrcAddrNotMapped = 4,
    kDstAddrNotMapped = 5,
    kCountError = 6,
    kInvalidSector = 7,
    kSectorNotBlank = 8,
    kSectorNotPrepared = 9,
    kCompareError = 10,
    kParamError = 12,
    kAddrError = 13,
    kAddrNotMapped = 14,
    kCmdLocked = 15,
    kInvalidCode = 16,
    kInvalidBaudRate = 17,
    kInvalidStopBit = 18,
};

constexpr uint32_t kRamBase = 0x40000000;
constexpr uint32_t kRamUserBase = 0x40000200;  // below: the boot loader's own RAM
// While the setup register holds anything else, a byte written to the transmit register is lost
// and counted as a protocol error.
constexpr uint16_t kUartSetupValue = 420;
constexpr uint32_t kLinesPerChecksum = 20;
// A full line is one length character and 60 data characters, 61 in all. With 20 such lines to a
// checksum, a group carries at most 900 bytes.
constexpr uint32_t kLineBytes = 45;
constexpr size_t kMaxLine = 256;
// In the boot loader the interrupt vectors (flash 0-63) read as the boot block's own: eight
// "LDR PC, [PC, #24]" and the eight handler addresses inside the boot block.
constexpr uint32_t kRemappedBytes = 64;
constexpr uint32_t kBootVectorWords[16] = {
    0xE59FF018, 0xE59FF018, 0xE59FF018, 0xE59FF018, 0xE59FF018, 0xE59FF018, 0xE59FF018, 0xE59FF018,
    0x7FFFE040, 0x7FFFE0C0, 0x7FFFE0E0, 0x7FFFE100, 0x7FFFE120, 0x00000000, 0x7FFFE160, 0x7FFFE180,
};

// Expands runs of equal sectors into one size per sector. {{8, 4096}, {7, 32768}} gives 15 entries
// that add up to 262144 bytes, and the constructor takes that sum as the flash size.
std::vector<uint32_t> Sectors(std::initializer_list<std::pair<int, uint32_t>> runs) {
    std::vector<uint32_t> sizes;
    for (const auto& [count, size] : runs) sizes.insert(sizes.end(), count, size);
    return sizes;
}

// From NXP's user manuals UM10120 (LPC2104/5/6) and UM10211 (LPC23xx): the sectors ISP may
// prepare (the boot block excluded), on-chip RAM and the copy command's sizes.
const std::vector<LpcPartInfo>& Parts() {
    static const std::vector<LpcPartInfo> parts = {
        {"LPC2106", 0xFFF0FF32u, Sectors({{15, 8192}}), 64 * 1024, {512, 1024, 4096, 8192}, 512},
        {"LPC2366", 0x1600F923u, Sectors({{8, 4096}, {7, 32768}}), 32 * 1024, {256, 512, 1024, 4096}, 256},
        {"LPC2368",
         0x1600F925u,
         Sectors({{8, 4096}, {14, 32768}, {6, 4096}}),
         32 * 1024,
         {256, 512, 1024, 4096},
         256},
    };
    return parts;
}

// UART register library addresses by technology and product.
struct UartAddresses {
    uint16_t setup, receive, transmit;
};
// The technology is tested first, so products 44 and 45 get their own addresses only when it is
// not 1.
UartAddresses UartFor(uint8_t technology, uint16_t productId) {
    if (technology == 1) return {0x09, 0x0A, 0x0B};
    if (productId == 44 || productId == 45) return {0x4F, 0x4D, 0x4E};
    return {0x33, 0x31, 0x32};
}

// Zero becomes a backtick instead of a space. The mask lets SendReadGroup pass a shifted 24-bit
// group without cutting it to six bits itself; a length of 45 comes out as 'M'.
char Uu(uint32_t v) {
    v &= 63;
    return v == 0 ? '`' : static_cast<char>(0x20 + v);
}

// Accepts both forms of zero: a space gives 0 directly, and a backtick gives 64, which the mask
// turns into 0.
bool UuValue(char c, uint32_t* v) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x60) return false;
    *v = (u - 0x20) & 63;
    return true;
}

// Ten digits at most keep the 64-bit sum from overflowing, and the later test refuses what does
// not fit 32 bits, such as 4294967296. Signs and empty text are refused too, and *value is written
// only on success.
bool ParseDecimal(const std::string& text, uint32_t* value) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

LpcModel::LpcModel(const LpcPartInfo& part, uint16_t setup, uint16_t receive, uint16_t transmit,
                   bool needsSelectBits)
    : part_(part),
      setupAddress_(setup),
      receiveAddress_(receive),
      transmitAddress_(transmit),
      needsSelectBits_(needsSelectBits) {
    uint32_t flashSize = 0;
    for (uint32_t size : part_.sectors) flashSize += size;
    flash_.assign(flashSize, 0xFF);
    ram_.assign(part_.ramSize, 0);
    prepared_.assign(part_.sectors.size(), false);
}

bool LpcModel::Owns(uint16_t address) const {
    return address == setupAddress_ || address == receiveAddress_ || address == transmitAddress_;
}

// The part has no clock of its own; time passes with register accesses. With txDrainEvery at 4,
// the accesses numbered 4, 8 and 12 each hand over one byte, and 0 counts as 1. Read and Write
// call this before doing their own work, so a status read can already show the room, or a receive
// read the answer, that this step produced.
void LpcModel::Tick() {
    ++accesses_;
    if (faults.tffStuck || tx_.empty() || accesses_ % std::max<uint32_t>(txDrainEvery, 1) != 0) return;
    const uint8_t byte = tx_.front();
    tx_.pop_front();
    PartReceive(byte);
}

uint16_t LpcModel::Read(Device&, uint16_t address) {
    Tick();
    // Bit 1 shows a full transmit FIFO and, in the receive register, bit 0 shows an empty one. A
    // received byte comes in the upper half with the lower half 0, so 'O' (0x4F) reads as 0x4F00.
    if (address == transmitAddress_) return (faults.tffStuck || tx_.size() >= txFifo) ? 0x0002 : 0x0000;
    if (address == receiveAddress_) {
        if (rx_.empty()) return 0x0001;
        const uint8_t byte = rx_.front();
        rx_.pop_front();
        return static_cast<uint16_t>(byte << 8);
    }
    return setup_;
}

void LpcModel::Write(Device&, uint16_t address, uint16_t value) {
    Tick();
    if (address == setupAddress_) {
        setup_ = value;
    } else if (address == transmitAddress_) {
        if (faults.tffStuck || tx_.size() >= txFifo) {
            ++protocolErrors_;  // written while TFF showed: the byte is lost
        } else if (setup_ != kUartSetupValue) {
            ++protocolErrors_;  // the UART is not set up: the part sees noise
        } else {
            if ((value & 0x00FF) != 0) ++protocolErrors_;
            tx_.push_back(static_cast<uint8_t>(value >> 8));
        }
    } else {
        ++protocolErrors_;  // the receive register is read-only
    }
}

// The low two bits written in the order 0, 1, 3 ask for the boot loader, while 0 followed directly
// by 3 is a plain reset. controlStage_ remembers how far the sequence has come, and a repeated 1
// or 3 does not disturb it. When needsSelectBits_ is set, the write of 3 must also have bit 7 set
// and bit 6 clear: 0x83 enters the boot loader, 0xC3 only resets. Any other order clears the
// stage, and a new sequence has to begin with 0.
void LpcModel::Observe(Device& device, uint16_t address, uint16_t value) {
    if (address != device.controlRegister) return;
    const int bits = value & 3;
    if (bits == lastBits_ && bits != 0) return;  // 0 holds the part in reset however often written
    lastBits_ = bits;
    switch (bits) {
        case 0:
            state_ = State::Reset;
            controlStage_ = 1;
            break;
        case 1:
            controlStage_ = controlStage_ == 1 ? 2 : 0;
            break;
        case 3:
            if (controlStage_ == 2) {
                const bool selected = !needsSelectBits_ || ((value & 0x80) != 0 && (value & 0x40) == 0);
                Reset(selected);
            } else if (controlStage_ == 1) {
                Reset(false);
            }
            controlStage_ = 0;
            break;
        default:
            controlStage_ = 0;
            break;
    }
}

std::vector<uint8_t>* LpcModel::Memory(const std::string& name) {
    if (name == "lpc") return &flash_;
    if (name == "lpcram") return &ram_;
    return nullptr;
}

// The first eight flash words must add up to 0 modulo 2^32. Erased flash fails this: eight times
// 0xFFFFFFFF gives 0xFFFFFFF8.
bool LpcModel::VectorValid() const {
    uint32_t sum = 0;
    for (int w = 0; w < 8; ++w) sum += Le32(flash_.data() + 4 * w);
    return sum == 0;
}

// A plain reset still ends in the boot loader when the vectors are not valid. Unlock, prepared
// sectors and any transfer in progress are forgotten and echo is on again, but both FIFOs, the RAM
// and the counters that the faults compare with carry over.
void LpcModel::Reset(bool bootLoader) {
    echo_ = true;
    unlocked_ = false;
    std::fill(prepared_.begin(), prepared_.end(), false);
    line_.clear();
    awaitingChecksum_ = false;
    group_.clear();
    if (!bootLoader && VectorValid()) {
        StartProgram();
    } else {
        state_ = State::AutoBaud;
    }
}

void LpcModel::StartProgram() {
    state_ = State::Program;
    for (uint8_t byte : startBytes) Send(std::string(1, static_cast<char>(byte)));
    // device_ is tested because a reset can come before SetDevice, as it does in BuildLpc.
    if (device_) StartLpcProgram(*device_, flash_);
}

// rxOffered_ counts each byte offered, also those that are then dropped or find the FIFO full, so
// dropRxByte names a position in the part's output from 1 on and not in what the host received.
void LpcModel::Send(const std::string& text) {
    for (char c : text) {
        ++rxOffered_;
        if (faults.dropRxByte != 0 && rxOffered_ == faults.dropRxByte) continue;
        if (rx_.size() >= rxFifo) {
            ++protocolErrors_;  // the host did not read in time: the byte is lost
            continue;
        }
        rx_.push_back(static_cast<uint8_t>(c));
    }
}

bool LpcModel::TakeOutput(uint8_t* byte) {
    if (rx_.empty()) return false;
    *byte = rx_.front();
    rx_.pop_front();
    return true;
}

// Only the first echoed byte of the chosen line is changed, by flipping bit 0: 'U' (0x55) comes
// back as 'T' (0x54). The part itself still gets the right byte.
void LpcModel::Echo(uint8_t byte) {
    if (garbleThisLine_) {
        garbleThisLine_ = false;
        byte ^= 0x01;
    }
    Send(std::string(1, static_cast<char>(byte)));
}

// misuse is false for codes that are a proper result, such as a failed comparison, or that a fault
// injects; these do not count as protocol errors.
void LpcModel::Reply(unsigned code, bool misuse) {
    if (misuse && code != kSuccess) ++protocolErrors_;
    Send(std::to_string(code) + "\r\n");
}

void LpcModel::PartReceive(uint8_t byte) {
    switch (state_) {
        case State::Reset:
        case State::Program:
            return;
        case State::AutoBaud:
            if (byte == '?' && !faults.noSync) {
                Send("Synchronized\r\n");
                state_ = State::SyncLine;
                line_.clear();
            }
            return;
        default:
            break;
    }
    if (state_ == State::SyncLine && line_.empty() && byte == '?') return;  // auto-baud repeats
    // An empty line_ marks the first byte of a line, so garbleEcho counts lines from 1, including
    // data and checksum lines.
    if (line_.empty()) {
        ++echoedLines_;
        garbleThisLine_ = faults.garbleEcho != 0 && echoedLines_ == faults.garbleEcho;
    }
    if (echo_) {
        // Only a bare line feed outside the data transfers is translated. With CrLf, "J\n" is
        // echoed as "J\r\n", while "J\r\n" comes back as it was sent.
        const bool translated = byte == '\n' && (line_.empty() || line_.back() != '\r') &&
                                state_ != State::WriteData && state_ != State::ReadData;
        if (translated && echoLineEnd == EchoLineEnd::Cr) {
            Echo('\r');
        } else if (translated && echoLineEnd == EchoLineEnd::CrLf) {
            Echo('\r');
            Echo('\n');
        } else {
            Echo(byte);
        }
    }
    if (byte != '\n') {
        line_ += static_cast<char>(byte);
        if (line_.size() > kMaxLine) {
            ++protocolErrors_;
            line_.clear();
        }
        return;
    }
    std::string line = line_;
    // line_ is emptied before the handler runs, so the next byte starts a new line whatever state
    // the handler leaves.
    line_.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    switch (state_) {
        case State::SyncLine:
            if (line == "Synchronized") {
                Send("OK\r\n");
                state_ = State::FrequencyLine;
            } else {
                // A wrong answer gets no reply; the host has to start again with '?'. A bad
                // frequency below is different: it counts as an error and the part keeps waiting
                // for a good one.
                state_ = State::AutoBaud;
            }
            break;
        case State::FrequencyLine: {
            uint32_t khz = 0;
            if (ParseDecimal(line, &khz) && khz > 0) {
                Send("OK\r\n");
                state_ = State::Command;
            } else {
                ++protocolErrors_;
            }
            break;
        }
        case State::Command:
            Execute(line);
            break;
        case State::WriteData:
            WriteDataLine(line);
            break;
        case State::ReadData:
            ReadDataAnswer(line);
            break;
        default:
            break;
    }
}

// Walks the sectors because their sizes differ. On an LPC2366, address 40000 lies past the eight
// 4096-byte sectors (0 to 32767) and so in sector 8. An address beyond the flash gives -1.
int LpcModel::SectorOf(uint32_t address) const {
    uint32_t start = 0;
    for (size_t s = 0; s < part_.sectors.size(); ++s) {
        if (address < start + part_.sectors[s]) return static_cast<int>(s);
        start += part_.sectors[s];
    }
    return -1;
}

uint32_t LpcModel::SectorStart(int sector) const {
    uint32_t start = 0;
    for (int s = 0; s < sector; ++s) start += part_.sectors[s];
    return start;
}

// The count is compared with the room left and not added to the address, since that sum could wrap
// around 32 bits.
bool LpcModel::FlashRange(uint32_t address, uint32_t count) const {
    return address < flash_.size() && count <= flash_.size() - address;
}

// The writable range starts 0x200 bytes into the RAM, but the offset and the size are still taken
// from kRamBase. On an LPC2106, 8 bytes at 0x4000FFFC fail, as only 4 are left.
bool LpcModel::RamRange(uint32_t address, uint32_t count, bool writable) const {
    const uint32_t base = writable ? kRamUserBase : kRamBase;
    if (address < base || address - kRamBase >= ram_.size()) return false;
    return count <= ram_.size() - (address - kRamBase);
}

// Does no check of its own: the callers test the range first with RamRange or FlashRange.
uint8_t* LpcModel::Bytes(uint32_t address) {
    if (address >= kRamBase) return ram_.data() + (address - kRamBase);
    return flash_.data() + address;
}

// What a read of the boot loader (R, M) sees: flash 0-63 remapped to the boot block.
std::vector<uint8_t> LpcModel::Seen(uint32_t address, uint32_t count) {
    const uint8_t* at = Bytes(address);
    std::vector<uint8_t> bytes(at, at + count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t a = address + i;
        // Picks one byte of a vector word in little-endian order: address 5 is word 1 shifted down
        // by 8. flash_ itself is not changed.
        if (a < kRemappedBytes) bytes[i] = static_cast<uint8_t>(kBootVectorWords[a / 4] >> (8 * (a % 4)));
    }
    return bytes;
}

bool LpcModel::SectorsValid(const std::vector<uint32_t>& n) const {
    const int lastSector = static_cast<int>(part_.sectors.size()) - 1;
    return n[0] <= n[1] && static_cast<int>(n[1]) <= lastSector;
}

void LpcModel::EraseSectors(const std::vector<uint32_t>& n) {
    if (!unlocked_) return Reply(kCmdLocked);
    if (!SectorsValid(n)) return Reply(kInvalidSector);
    // The sectors are all checked before the first is erased, so a refusal leaves flash and
    // preparation as they were. The erase then uses up the preparation.
    for (uint32_t s = n[0]; s <= n[1]; ++s)
        if (!prepared_[s]) return Reply(kSectorNotPrepared);
    for (uint32_t s = n[0]; s <= n[1]; ++s) {
        std::fill_n(flash_.begin() + SectorStart(static_cast<int>(s)), part_.sectors[s], 0xFF);
        prepared_[s] = false;
    }
    ++flashChanges_;
    return Reply(kSuccess);
}

// Reads flash_ directly and not through Seen, so sector 0 is judged by its real content and not by
// the remapped vectors. On the first word that is not blank, the code is followed by two decimal
// lines: the word's flash address and its value.
void LpcModel::BlankCheck(const std::vector<uint32_t>& n) {
    if (!SectorsValid(n)) return Reply(kInvalidSector);
    const uint32_t start = SectorStart(static_cast<int>(n[0]));
    const uint32_t end = SectorStart(static_cast<int>(n[1])) + part_.sectors[n[1]];
    for (uint32_t a = start; a < end; a += 4) {
        if (Le32(flash_.data() + a) != 0xFFFFFFFFu) {
            Reply(kSectorNotBlank, false);
            Send(std::to_string(a) + "\r\n" + std::to_string(Le32(flash_.data() + a)) + "\r\n");
            return;
        }
    }
    return Reply(kSuccess);
}

void LpcModel::StartTransfer(char op, const std::vector<uint32_t>& n) {
    if (n[0] % 4 != 0) return Reply(kAddrError);
    // W can only go to RAM above the boot loader's own part; R may read all of the RAM or the
    // flash. A count of 0 at a mapped address passes here and is refused as a count error below.
    const bool mapped =
        op == 'W' ? RamRange(n[0], n[1], true) : (RamRange(n[0], n[1], false) || FlashRange(n[0], n[1]));
    if (!mapped) return Reply(kAddrNotMapped);
    if (n[1] == 0 || n[1] % 4 != 0) return Reply(kCountError);
    Reply(kSuccess);
    transferAddress_ = n[0];
    transferLeft_ = n[1];
    group_.clear();
    groupLines_ = 0;
    groupSum_ = 0;
    groupBad_ = false;
    awaitingChecksum_ = false;
    state_ = op == 'W' ? State::WriteData : State::ReadData;
    if (op == 'R') SendReadGroup();
}

void LpcModel::CopyToFlash(const std::vector<uint32_t>& n) {
    const uint32_t dst = n[0], src = n[1], count = n[2];
    if (!unlocked_) return Reply(kCmdLocked);
    if (dst % part_.copyBoundary != 0) return Reply(kDstAddrError);
    if (src % 4 != 0) return Reply(kSrcAddrError);
    // Only the start addresses are tested at first, so a size the part does not offer is answered
    // with a count error even when the block would also run past the end. The full ranges follow
    // once the size is known to be good.
    if (!FlashRange(dst, 1)) return Reply(kDstAddrNotMapped);
    if (!RamRange(src, 1, true)) return Reply(kSrcAddrNotMapped);
    if (std::find(part_.copySizes.begin(), part_.copySizes.end(), count) == part_.copySizes.end())
        return Reply(kCountError);
    if (!FlashRange(dst, count)) return Reply(kDstAddrNotMapped);
    if (!RamRange(src, count, true)) return Reply(kSrcAddrNotMapped);
    // A block can span sectors, and each one must be prepared. On an LPC2106, 1024 bytes to 7680
    // end at 8703 and so need sectors 0 and 1.
    const int first = SectorOf(dst), last = SectorOf(dst + count - 1);
    for (int s = first; s <= last; ++s)
        if (!prepared_[s]) return Reply(kSectorNotPrepared);
    bool overwrite = false;
    const uint8_t* from = Bytes(src);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t& cell = flash_[dst + i];
        // Programming can only clear bits. Writing 0x0F over 0xF0 leaves 0x00 and sets overwrite;
        // the command still succeeds, but a protocol error is counted.
        if ((from[i] & ~cell) != 0) overwrite = true;
        cell = static_cast<uint8_t>(cell & from[i]);
    }
    if (overwrite) ++protocolErrors_;  // programmed over bits that were not erased
    // A copy uses up the preparation, so the next copy into the same sector needs a new P command.
    for (int s = first; s <= last; ++s) prepared_[s] = false;
    ++flashChanges_;
    return Reply(kSuccess);
}

void LpcModel::Compare(const std::vector<uint32_t>& n) {
    const uint32_t a = n[0], b = n[1], count = n[2];
    if (a % 4 != 0 || b % 4 != 0) return Reply(kAddrError);
    auto mapped = [&](uint32_t x) { return RamRange(x, count, false) || FlashRange(x, count); };
    if (!mapped(a) || !mapped(b)) return Reply(kAddrNotMapped);
    if (count == 0 || count % 4 != 0) return Reply(kCountError);
    // Both sides are read through Seen, so flash 0 to 63 compares as the boot block's vectors and
    // not as what was programmed there. The reported offset counts from the start of the ranges in
    // whole words: a first difference in byte 6 gives 4.
    const std::vector<uint8_t> pa = Seen(a, count), pb = Seen(b, count);
    for (uint32_t i = 0; i < count; i += 4) {
        if (std::memcmp(pa.data() + i, pb.data() + i, 4) != 0) {
            Reply(kCompareError, false);
            Send(std::to_string(i) + "\r\n");
            return;
        }
    }
    return Reply(kSuccess);
}

void LpcModel::Go(const std::vector<uint32_t>& n, const std::string& mode) {
    if (!unlocked_) return Reply(kCmdLocked);
    if (mode != "A" && mode != "T") return Reply(kParamError);
    // Only mode A needs a word-aligned address; T skips this test. n[0] is the address, and the
    // mode comes as text because it is not a number.
    if (mode == "A" && n[0] % 4 != 0) return Reply(kAddrError);
    if (!FlashRange(n[0], 4) && !RamRange(n[0], 4, false)) return Reply(kAddrNotMapped);
    Reply(kSuccess);
    // The part jumps whatever the vectors hold: their checksum decides only what a
    // reset starts.
    StartProgram();
}

void LpcModel::Execute(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    if (words.empty()) return;
    log_ += line + "\n";
    const std::string& command = words[0];
    // Counted before the command is checked, so codeNth also covers commands that would be
    // refused. When the fault fires, its code is the whole answer and the command is not carried
    // out.
    const uint32_t seen = ++commandCounts_[command];
    if (!faults.codeCommand.empty() && command == faults.codeCommand && seen == faults.codeNth) {
        Reply(faults.code, false);
        return;
    }
    if (command.size() != 1 || std::string("UABJKPEIWRCMG").find(command[0]) == std::string::npos) {
        Reply(kInvalidCommand);
        return;
    }
    const char op = command[0];
    const std::vector<std::string> args(words.begin() + 1, words.end());
    std::vector<uint32_t> n;
    for (const auto& arg : args) {
        uint32_t v = 0;
        // The mode letter of G does not parse as a number; it is let through and stored as 0, so n
        // keeps one entry for each argument.
        if (!ParseDecimal(arg, &v) && !(op == 'G' && &arg == &args.back())) {
            Reply(kParamError);
            return;
        }
        n.push_back(v);
    }
    static const std::map<char, size_t> kArgs = {{'U', 1}, {'A', 1}, {'B', 2}, {'J', 0}, {'K', 0},
                                                 {'P', 2}, {'E', 2}, {'I', 2}, {'W', 2}, {'R', 2},
                                                 {'C', 3}, {'M', 3}, {'G', 2}};
    // The letters tested above and the keys of kArgs have to match, since at() throws for a
    // missing one.
    if (args.size() != kArgs.at(op)) {
        Reply(kParamError);
        return;
    }
    switch (op) {
        case 'U':
            // A wrong code does not lock a part that is already unlocked; in this model only a
            // reset does that.
            if (n[0] == 23130) unlocked_ = true;
            Reply(n[0] == 23130 ? kSuccess : kInvalidCode);
            return;
        case 'A':
            if (n[0] > 1) return Reply(kParamError);
            // The line "A 0" has already been echoed when this runs, so the change is seen from
            // the next line on.
            echo_ = n[0] == 1;
            return Reply(kSuccess);
        case 'B': {
            static const uint32_t kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
            if (std::find(std::begin(kRates), std::end(kRates), n[0]) == std::end(kRates))
                return Reply(kInvalidBaudRate);
            if (n[1] != 1 && n[1] != 2) return Reply(kInvalidStopBit);
            // The rate and stop bits are checked but nothing is stored, so the simulated transfer
            // does not change with them.
            return Reply(kSuccess);
        }
        case 'J':
            Reply(kSuccess);
            Send(std::to_string(part_.partId) + "\r\n");
            return;
        case 'K':
            Reply(kSuccess);
            Send(std::to_string(bootMinor) + "\r\n" + std::to_string(bootMajor) + "\r\n");
            return;
        case 'P':
            if (!SectorsValid(n)) return Reply(kInvalidSector);
            for (uint32_t s = n[0]; s <= n[1]; ++s) prepared_[s] = true;
            return Reply(kSuccess);
        case 'E':
            return EraseSectors(n);
        case 'I':
            return BlankCheck(n);
        case 'W':
        case 'R':
            return StartTransfer(op, n);
        case 'C':
            return CopyToFlash(n);
        case 'M':
            return Compare(n);
        case 'G':
            return Go(n, args[1]);
        default:
            return Reply(kInvalidCommand);
    }
}

// Data lines get no answer; their bytes gather in group_ until 20 lines have come or nothing is
// left. The next line is then taken as the decimal sum of those bytes. Memory is written only when
// the sum matches, so a damaged group never reaches the RAM.
void LpcModel::WriteDataLine(const std::string& line) {
    if (awaitingChecksum_) {
        awaitingChecksum_ = false;
        ++checksums_;
        log_ += "s\n";
        uint32_t sum = 0;
        const bool numeric = ParseDecimal(line, &sum);
        if (!numeric) ++protocolErrors_;
        const bool resend = faults.resendChecksum != 0 && checksums_ == faults.resendChecksum;
        if (numeric && sum == groupSum_ && !groupBad_ && !resend) {
            Send("OK\r\n");
            std::copy(group_.begin(), group_.end(), Bytes(transferAddress_));
            transferAddress_ += static_cast<uint32_t>(group_.size());
        } else {
            Send("RESEND\r\n");
            // The group's bytes go back into the count while the address stays, so the host can
            // send them again. Of 1000 bytes, 100 are left after a full group; RESEND makes it
            // 1000 again, OK moves the address on by 900.
            transferLeft_ += static_cast<uint32_t>(group_.size());
        }
        group_.clear();
        groupLines_ = 0;
        groupSum_ = 0;
        groupBad_ = false;
        if (transferLeft_ == 0) state_ = State::Command;
        return;
    }
    log_ += "d\n";
    uint32_t count = 0;
    bool valid = !line.empty() && UuValue(line[0], &count) && count > 0 && count <= kLineBytes;
    // Each started group of three bytes takes four characters. A count of 4 therefore needs 1 + 2
    // * 4 = 9 characters; the two padding bytes that are decoded with it are cut off by the resize
    // below.
    if (valid) valid = line.size() == 1 + (count + 2) / 3 * 4;
    std::vector<uint8_t> bytes;
    for (size_t i = 1; valid && i + 4 <= line.size(); i += 4) {
        uint32_t g = 0;
        for (size_t k = 0; k < 4; ++k) {
            uint32_t v = 0;
            if (!UuValue(line[i + k], &v)) valid = false;
            g = (g << 6) | v;
        }
        bytes.push_back(static_cast<uint8_t>(g >> 16));
        bytes.push_back(static_cast<uint8_t>(g >> 8));
        bytes.push_back(static_cast<uint8_t>(g));
    }
    // A bad line still counts as a line of its group, and groupBad_ makes the answer RESEND even
    // if the sum happens to match. The count is cut to what was decoded and what is left, so
    // transferLeft_ cannot wrap below 0.
    if (!valid || count > transferLeft_) {
        ++protocolErrors_;
        groupBad_ = true;
        count = std::min<uint32_t>({count, transferLeft_, static_cast<uint32_t>(bytes.size())});
    }
    bytes.resize(count);
    for (uint8_t b : bytes) groupSum_ += b;
    group_.insert(group_.end(), bytes.begin(), bytes.end());
    transferLeft_ -= count;
    ++groupLines_;
    if (groupLines_ == kLinesPerChecksum || transferLeft_ == 0) awaitingChecksum_ = true;
}

// Sends up to 20 lines and then their sum. The transfer position is not moved here:
// readGroupBytes_ keeps the size until the host answers. With 100 bytes left the lines carry 45,
// 45 and 10 bytes. The last line is padded with zeros to whole groups of three, which do not
// change the sum.
void LpcModel::SendReadGroup() {
    readGroupBytes_ = 0;
    uint32_t sum = 0;
    const std::vector<uint8_t> data = Seen(transferAddress_, transferLeft_);
    for (uint32_t line = 0; line < kLinesPerChecksum && readGroupBytes_ < transferLeft_; ++line) {
        const uint32_t count = std::min(kLineBytes, transferLeft_ - readGroupBytes_);
        std::string text(1, Uu(count));
        for (uint32_t i = 0; i < count; i += 3) {
            uint32_t g = 0;
            for (uint32_t k = 0; k < 3; ++k) {
                const uint8_t b = i + k < count ? data[readGroupBytes_ + i + k] : 0;
                if (i + k < count) sum += b;
                g = (g << 8) | b;
            }
            text += Uu(g >> 18);
            text += Uu(g >> 12);
            text += Uu(g >> 6);
            text += Uu(g);
        }
        Send(text + "\r\n");
        readGroupBytes_ += count;
    }
    Send(std::to_string(sum) + "\r\n");
}

// OK moves on by one group, and after the last group the part takes commands again. RESEND changes
// nothing, so the same group goes out once more. Any other line ends the transfer without an
// answer.
void LpcModel::ReadDataAnswer(const std::string& line) {
    if (line == "OK") {
        transferAddress_ += readGroupBytes_;
        transferLeft_ -= readGroupBytes_;
        if (transferLeft_ == 0) {
            state_ = State::Command;
            return;
        }
    } else if (line != "RESEND") {
        ++protocolErrors_;
        state_ = State::Command;
        return;
    }
    SendReadGroup();
}

void ParseLpcFaults(const nlohmann::json& object, const std::string& path, LpcFaults* faults) {
    using namespace scenario;
    OnlyKeys(object, path,
             {"noSync", "garbleEcho", "resendChecksum", "returnCode", "dropRxByte", "tffStuck"});
    faults->noSync = Flag(object, "noSync", path);
    faults->tffStuck = Flag(object, "tffStuck", path);
    // For the numbered faults 0 means off, because the counters they are compared with are raised
    // first and so start at 1.
    faults->garbleEcho = static_cast<uint32_t>(Field(object, "garbleEcho", path, 0xFFFFFFFFu, 0));
    faults->resendChecksum = static_cast<uint32_t>(Field(object, "resendChecksum", path, 0xFFFFFFFFu, 0));
    faults->dropRxByte = static_cast<uint32_t>(Field(object, "dropRxByte", path, 0xFFFFFFFFu, 0));
    if (auto code = object.find("returnCode"); code != object.end()) {
        const std::string codePath = path + ".returnCode";
        OnlyKeys(*code, codePath, {"command", "code", "nth"});
        faults->codeCommand = Text(*code, "command", codePath);
        faults->code = static_cast<uint32_t>(Field(*code, "code", codePath, 255, 0));
        faults->codeNth = static_cast<uint32_t>(Field(*code, "nth", codePath, 0xFFFFFFFFu, 1));
    }
}

namespace {

std::unique_ptr<DeviceModel> BuildLpc(const nlohmann::json& object, const std::string& path, Device& device,
                                      uint8_t technology) {
    using namespace scenario;
    OnlyKeys(object, path,
             {"part", "flash", "state", "txFifo", "txDrainEvery", "rxFifo", "bootCode", "startBytes",
              "echoLineEnd", "faults"});
    const std::string name = Text(object, "part", path);
    const LpcPartInfo* part = nullptr;
    for (const auto& candidate : Parts())
        if (name == candidate.name) part = &candidate;
    if (!part) Fail(path + ".part", "unknown part \"" + name + "\" (LPC2106, LPC2366 or LPC2368)");
    const UartAddresses uart = UartFor(technology, device.productId);
    auto model = std::make_unique<LpcModel>(*part, uart.setup, uart.receive, uart.transmit,
                                            device.productId == 44 || device.productId == 45);
    if (object.contains("flash")) {
        const std::vector<uint8_t> bytes = HexBytes(Text(object, "flash", path), path + ".flash");
        std::vector<uint8_t>& flash = *model->Memory("lpc");
        if (bytes.size() > flash.size()) Fail(path + ".flash", "larger than the part's flash");
        std::copy(bytes.begin(), bytes.end(), flash.begin());
    }
    model->txFifo = static_cast<size_t>(Field(object, "txFifo", path, 4096, 16));
    // A size of 0 would make the transmit FIFO show full at each read, and no byte could get
    // through.
    if (model->txFifo == 0) Fail(path + ".txFifo", "must be at least 1");
    model->txDrainEvery = static_cast<uint32_t>(Field(object, "txDrainEvery", path, 1000, 1));
    model->rxFifo = static_cast<size_t>(Field(object, "rxFifo", path, 65536, 256));
    if (object.contains("bootCode")) {
        const std::string text = Text(object, "bootCode", path);
        unsigned major = 0, minor = 0;
        if (std::sscanf(text.c_str(), "%u.%u", &major, &minor) != 2 || major > 255 || minor > 255)
            Fail(path + ".bootCode", "must be \"major.minor\"");
        model->bootMajor = static_cast<uint8_t>(major);
        model->bootMinor = static_cast<uint8_t>(minor);
    }
    if (object.contains("startBytes")) model->startBytes = HexBytes(Text(object, "startBytes", path), path);
    if (object.contains("echoLineEnd")) {
        const std::string ending = Text(object, "echoLineEnd", path);
        if (ending == "lf") {
            model->echoLineEnd = LpcModel::EchoLineEnd::Lf;
        } else if (ending == "cr") {
            model->echoLineEnd = LpcModel::EchoLineEnd::Cr;
        } else if (ending == "crlf") {
            model->echoLineEnd = LpcModel::EchoLineEnd::CrLf;
        } else {
            Fail(path + ".echoLineEnd", "must be \"lf\", \"cr\" or \"crlf\"");
        }
    }
    if (auto faults = object.find("faults"); faults != object.end())
        ParseLpcFaults(*faults, path + ".faults", &model->faults);
    // The state is set last because a reset uses what was read above: the flash decides whether a
    // program starts, and startBytes pass through Send, which applies rxFifo and the faults.
    const std::string state = object.contains("state") ? Text(object, "state", path) : "program";
    if (state == "program") {
        model->Reset(false);  // stays in the boot loader without a valid program
    } else if (state == "bootloader") {
        model->Reset(true);
    } else if (state != "reset") {
        Fail(path + ".state", "must be \"program\", \"bootloader\" or \"reset\"");
    }
    model->SetControlBits(device.Raw(device.controlRegister) & 3);
    model->SetDevice(&device);
    return model;
}

// Registered before the library's constructor loads the scenario named by VAZ_SIM_SCENARIO.
const ModelRegistration kRegistration __attribute__((init_priority(1000))) ("lpc", &BuildLpc);

// Holds the world mutex for the whole of fn, so fn can use the model freely but must not take that
// mutex again. mac has to point to 6 bytes. A null mac, an unknown device or one without this
// model sets the last error and gives -1.
template <typename Fn>
int WithLpc(const uint8_t* mac, Fn fn) {
    if (mac == nullptr) {
        SetLastError("no device address given");
        return -1;
    }
    Mac address{};
    std::memcpy(address.data(), mac, 6);
    std::lock_guard<std::mutex> lock(WorldMutex());
    Device* device = TheWorld().FindDevice(address);
    LpcModel* model = device ? FindModel<LpcModel>(*device) : nullptr;
    if (!model) {
        SetLastError("device " + MacToText(address) + " has no LPC micro-controller");
        return -1;
    }
    return fn(*model);
}

}  // namespace

}  // namespace vazsim

using vazsim::LpcModel;

VAZ_EXPORT int VazSimLpcState(const uint8_t mac[6]) {
    return vazsim::WithLpc(mac, [](LpcModel& model) {
        if (model.CurrentState() == LpcModel::State::Reset) return VAZ_SIM_LPC_RESET;
        if (model.CurrentState() == LpcModel::State::Program) return VAZ_SIM_LPC_PROGRAM;
        return VAZ_SIM_LPC_BOOT_LOADER;
    });
}

// Acts on the model directly and leaves the device's control register and the stage kept by
// Observe as they are. A plain reset can still end in the boot loader when the vectors are not
// valid.
VAZ_EXPORT int VazSimLpcReset(const uint8_t mac[6], int bootLoader) {
    return vazsim::WithLpc(mac, [&](LpcModel& model) {
        model.Reset(bootLoader != 0);
        return 0;
    });
}

// Gives the full length of the log without the terminator, even when the buffer is smaller: a log
// of 10 characters with size 4 copies 3 and a terminator and returns 10. A null buffer only asks
// for the length. 0 can mean an empty log or a failure.
VAZ_EXPORT size_t VazSimLpcLog(const uint8_t mac[6], char* buffer, size_t size) {
    size_t length = 0;
    vazsim::WithLpc(mac, [&](LpcModel& model) {
        const std::string& log = model.Log();
        length = log.size();
        if (buffer && size > 0) {
            const size_t n = std::min(size - 1, log.size());
            std::memcpy(buffer, log.data(), n);
            buffer[n] = '\0';
        }
        return 0;
    });
    return length;
}

// Replaces the whole set of faults, so keys left out are switched off and a null json clears them
// all. The counters run on: after 10 bytes of output, a dropRxByte of 5 no longer fires.
VAZ_EXPORT int VazSimLpcSetFaults(const uint8_t mac[6], const char* json) {
    return vazsim::WithLpc(mac, [&](LpcModel& model) {
        try {
            // Parsed into a separate object, so bad JSON leaves the present faults in force. The
            // catch turns the exception into -1 before it can reach a C caller.
            vazsim::LpcFaults faults;
            vazsim::ParseLpcFaults(nlohmann::json::parse(json ? json : "{}"), "faults", &faults);
            model.faults = faults;
            return 0;
        } catch (const std::exception& error) {
            vazsim::SetLastError(error.what());
            return -1;
        }
    });
}
