/*
 * Reads the two parts of a design file and finds out which design a simulated device holds.
 * ReadDesignBits turns the "Bits:" images into vectors with one byte per bit, and ReadDesignLpc
 * turns the micro-controller records into segments of address and bytes. BootDesign and
 * StartLpcProgram compare a device's memories with its list of designs and write the build or
 * version of the first match into its registers. With no match the registers stay as they are. The
 * two readers return false with a reason in *error, and their output may then be partly filled.
 */
#include "SimDesign.h"

#include <cstdlib>

#include "SimWorld.h"

namespace vazsim {

namespace {

bool OnlyBits(const std::string& line) {
    if (line.empty()) return false;
    for (char c : line)
        if (c != '0' && c != '1') return false;
    return true;
}

// The bits fill 16-bit words from the lowest bit up, with the low byte first. Bit 26 is in word 1,
// byte 3, at bit 2 of that byte. The size is rounded up to whole words, so 17 bits need 4 bytes.
// Memory beyond the image is not compared.
bool HoldsEeprom(const std::vector<uint8_t>& memory, const std::vector<uint8_t>& bits) {
    const size_t words = (bits.size() + 15) / 16;
    if (words * 2 > memory.size()) return false;
    for (size_t i = 0; i < bits.size(); ++i) {
        const uint8_t byte = memory[(i / 16) * 2 + (i % 16) / 8];
        if (((byte >> (i % 8)) & 1) != bits[i]) return false;
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The bytes a record's hexadecimal digits give; false when a digit is not one.
bool RecordBytes(const std::string& digits, std::vector<uint8_t>* bytes) {
    bytes->clear();
    if (digits.size() % 2 != 0) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = HexDigit(digits[i]), low = HexDigit(digits[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

// One S-record: count, address, data, checksum (the ones' complement of the sum of the rest).
bool SRecord(const std::string& line, std::vector<LpcSegment>* segments) {
    std::vector<uint8_t> b;
    // The first byte counts the bytes after it, hence the + 1. "S1051000ABCD72" has count 5; its
    // bytes before the last add up to 0x18D, and the complement of 0x8D is 0x72, so it gives AB CD
    // at 0x1000.
    if (line.size() < 4 || !RecordBytes(line.substr(2), &b) || b.empty() || b[0] + 1u != b.size())
        return false;
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i) sum += b[i];
    if (static_cast<uint8_t>(~sum) != b.back()) return false;
    const int type = line[1] - '0';
    if (type < 1 || type > 3) return type >= 0 && type <= 9;  // header, count and start records hold no data
    // Types 1, 2 and 3 have addresses of 2, 3 and 4 bytes, highest byte first.
    const size_t width = static_cast<size_t>(type) + 1;
    if (b.size() < 2 + width) return false;
    uint32_t address = 0;
    for (size_t i = 0; i < width; ++i) address = address << 8 | b[1 + i];
    segments->push_back(
        {address, std::vector<uint8_t>(b.begin() + 1 + static_cast<long>(width), b.end() - 1)});
    return true;
}

// One Intel HEX record; *base is the address the extended records set.
bool HexRecord(const std::string& line, uint32_t* base, std::vector<LpcSegment>* segments) {
    std::vector<uint8_t> b;
    // Count, two offset bytes, type and checksum make five bytes beside the data.
    if (!RecordBytes(line.substr(1), &b) || b.size() < 5 || b[0] + 5u != b.size()) return false;
    uint8_t sum = 0;
    // The checksum is chosen so that all bytes add up to 0 modulo 256. In ":020000041000EA" they
    // give 0x100, and the record sets the base to 0x10000000.
    for (uint8_t byte : b) sum = static_cast<uint8_t>(sum + byte);
    if (sum != 0) return false;
    const uint32_t offset = static_cast<uint32_t>(b[1] << 8 | b[2]);
    // Bytes 4 and 5 are both data only when the count is 2, so they are read only then.
    const uint32_t value = b[0] == 2 ? static_cast<uint32_t>(b[4] << 8 | b[5]) : 0;
    switch (b[3]) {
        case 0:
            // The base comes from earlier records, so the records must be read in file order.
            // Offset 0x0100 after a base of 0x10000000 gives 0x10000100.
            segments->push_back({*base + offset, std::vector<uint8_t>(b.begin() + 4, b.end() - 1)});
            return true;
        case 2:
            *base = value << 4;
            return true;
        case 4:
            *base = value << 16;
            return true;
        default:
            return b[3] <= 5;  // end of file, start addresses
    }
}

// Here the first bit is the highest of its byte, the reverse of the EEPROM. Bit 10 is mask 0x20 of
// byte 1 here and mask 0x04 there. A device without this flash gives a null pointer and does not
// match.
bool HoldsFlash(const std::vector<uint8_t>* memory, const std::vector<uint8_t>& bits) {
    if (memory == nullptr || (bits.size() + 7) / 8 > memory->size()) return false;
    for (size_t i = 0; i < bits.size(); ++i)
        if ((((*memory)[i / 8] >> (7 - i % 8)) & 1) != bits[i]) return false;
    return true;
}

}  // namespace

bool ReadDesignBits(const std::string& text, std::vector<std::vector<uint8_t>>* images, std::string* error) {
    images->clear();
    std::vector<uint8_t>* image = nullptr;
    size_t wanted = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        // For a last line without a newline this goes one past the end of the text, which ends the
        // loop.
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (image != nullptr && image->size() < wanted) {
            // A new "Bits:" line before the image is full means the image is short. Leaving the
            // loop lets the size check at the end report it.
            if (line.rfind("Bits:", 0) == 0) break;
            if (!OnlyBits(line)) continue;  // header lines before the first bit line
            for (char c : line) {
                // The last line may hold more bits than are wanted. With 33 wanted and lines of
                // 32, the second line gives one bit and the rest is dropped.
                if (image->size() == wanted) break;
                image->push_back(static_cast<uint8_t>(c - '0'));
            }
            continue;
        }
        if (line.rfind("Bits:", 0) != 0) continue;
        const size_t digit = line.find_first_of("0123456789");
        wanted = digit == std::string::npos ? 0 : std::strtoull(line.c_str() + digit, nullptr, 10);
        // The limit keeps the reserve below to a bounded size. A number too large for strtoull
        // comes back as its largest value and is refused here as well.
        if (wanted == 0 || wanted > (64u << 20)) {
            *error = "a \"Bits:\" line without a usable count";
            return false;
        }
        images->emplace_back();
        // Taken anew for each image, since adding to the outer vector may move the ones before.
        image = &images->back();
        image->reserve(wanted);
    }
    if (images->empty()) {
        *error = "no \"Bits:\" line";
        return false;
    }
    // Only the last image can be short, because the next one is not begun until the one before is
    // full.
    if (images->back().size() < wanted) {
        *error = "image " + std::to_string(images->size()) + " holds fewer bits than its \"Bits:\" line says";
        return false;
    }
    return true;
}

bool ReadDesignLpc(const std::string& text, std::vector<LpcSegment>* segments, std::string* error) {
    segments->clear();
    size_t at = text.find("Extension_1=");
    if (at == std::string::npos) {
        *error = "no micro-controller image (no \"Extension_1=\" line)";
        return false;
    }
    // The records start on the line after the marker. If there is no such line the loop does not
    // run, and the image is reported as holding no data.
    at = text.find('\n', at);
    uint32_t base = 0;
    int number = 0;
    while (at != std::string::npos && at + 1 < text.size()) {
        const size_t start = at + 1;
        at = text.find('\n', start);
        std::string line = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Counts blank lines too, so the number in the message is the line's distance from the
        // marker line.
        ++number;
        if (line.empty()) continue;
        // The first character picks the format of each line. The base is kept out here because a
        // record that sets it applies to the ones after it.
        const bool ok = line[0] == ':'   ? HexRecord(line, &base, segments)
                        : line[0] == 'S' ? SRecord(line, segments)
                                         : false;
        if (!ok) {
            *error =
                "record " + std::to_string(number) + " of the micro-controller image is not a valid record";
            return false;
        }
    }
    if (segments->empty()) {
        *error = "the micro-controller image holds no data";
        return false;
    }
    return true;
}

bool HoldsDesign(Device& device, const Design& design) {
    // Without this test a design with no images would match every device, as the loop below would
    // have nothing to refuse.
    if (design.images.empty()) return false;
    // A file of two images is for two flashes.
    std::vector<uint8_t>* eeprom = device.Memory("eeprom");
    if (eeprom && design.images.size() == 1 && HoldsEeprom(*eeprom, design.images[0])) return true;
    const char* flashes[] = {"flash1", "flash2"};
    // Must come before the loop, which uses the image number as an index into the two flash names.
    if (design.images.size() > 2) return false;
    for (size_t i = 0; i < design.images.size(); ++i)
        if (!HoldsFlash(device.Memory(flashes[i]), design.images[i])) return false;
    return true;
}

void BootDesign(Device& device) {
    if (!device.designs) return;
    for (const Design& design : *device.designs) {
        if (!design.build || !HoldsDesign(device, design)) continue;
        // Only the high byte takes the build, and the low byte is kept. Build 0x12 with a control
        // value of 0x3405 gives 0x1205.
        const uint16_t control = device.Raw(device.controlRegister);
        device.registers[device.controlRegister] =
            static_cast<uint16_t>(*design.build << 8 | (control & 0x00FF));
        device.registersChanged = true;
        return;
    }
}

// Looks for the first design with a version whose segments are all found in the given flash, and
// puts that version in the register after the control register.
void StartLpcProgram(Device& device, const std::vector<uint8_t>& flash) {
    if (!device.designs) return;
    for (const Design& design : *device.designs) {
        if (!design.lpcVersion) continue;
        bool holds = true;
        for (const LpcSegment& segment : design.lpc) {
            for (size_t i = 0; holds && i < segment.bytes.size(); ++i) {
                // Widened to 64 bits so that a segment near the top of the 32-bit range does not
                // wrap round to address 0.
                const uint64_t address = uint64_t{segment.address} + i;
                // Flash bytes 20 to 23 may differ from the file without spoiling the match.
                if (address >= 20 && address < 24) continue;
                // The bound is tested before the byte is read, so a segment that reaches past the
                // flash counts as a mismatch.
                holds = address < flash.size() && flash[address] == segment.bytes[i];
            }
        }
        if (!holds) continue;
        device.registers[static_cast<uint16_t>(device.controlRegister + 1)] = *design.lpcVersion;
        device.registersChanged = true;
        return;
    }
}

}  // namespace vazsim
