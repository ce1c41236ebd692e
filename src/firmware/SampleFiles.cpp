#include "firmware/SampleFiles.h"

#include <algorithm>
#include <cstdio>

namespace firmware {

namespace {

// One SplitMix64 step. It keeps no state, so equal inputs give equal patterns; a changed constant
// changes the content of every sample.
uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::string Hex(uint32_t value, int digits) {
    char text[16];
    // The width is a minimum: Hex(0x5, 2) gives "05", but Hex(0x123, 2) gives "123", not a cut
    // value.
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

class Writer {
public:
    explicit Writer(bool crlf) : eol_(crlf ? "\r\n" : "\n") {}
    void Line(const std::string& text) {
        out += text;
        out += eol_;
    }
    std::string out;

private:
    const char* eol_;
};

void WriteIdentity(Writer& w, const SampleIdentity& id, int eepromKind) {
    w.Line("DeviceMID=0x" + Hex(id.deviceMid, 4));
    w.Line("DeviceMName=" + id.deviceMName);
    w.Line("DevicePID=0x" + Hex(id.devicePid, 4));
    w.Line("DevicePName=" + id.devicePName);
    w.Line("FirmwareMID=0x" + Hex(id.firmwareMid, 6));
    std::string fi = "FIRegister=0x" + Hex(id.fiRegister, 4);
    // The build number is written in hex without a prefix, so 0x12 appears as "12".
    if (id.buildNumber >= 0) fi += " BuildNumber=" + Hex(static_cast<uint32_t>(id.buildNumber), 2);
    w.Line(fi);
    if (eepromKind > 0) w.Line("Eeprom=" + std::to_string(eepromKind));
    std::string techno = "CvTechno=" + id.technology;
    if (!id.kernel.empty()) techno += " CvKernelVersion=" + id.kernel;
    w.Line(techno);
}

std::vector<std::string> SampleHeaderLines(int image) {
    return {
        "Created by Bitstream P.20131013",
        image == 0 ? "Design name: \tsample_top.ncd;UserID=0xFFFFFFFF" : "Design name: \tsample_golden.ncd",
        "Architecture:\tspartan6", "Part:        \t6slx9tqg144", "Date:        \tMon Mar  4 10:21:05 2024"};
}

void WriteXilinxHeader(Writer& w, bool xilinxLine, const std::vector<std::string>& lines, uint32_t bitCount) {
    if (xilinxLine) {
        w.Line("Xilinx ASCII Bitstream");
        w.Line(lines.front());
    } else {
        w.Line("Bitstream of a sample design");
    }
    for (size_t i = 1; i < lines.size(); ++i) w.Line(lines[i]);
    w.Line("Bits:        \t" + std::to_string(bitCount));
}

void WriteBits(Writer& w, const std::function<char(uint32_t)>& bit, uint32_t bitCount, uint32_t perLine) {
    if (perLine == 0) perLine = 32;
    std::string line;
    for (uint32_t i = 0; i < bitCount; i += perLine) {
        uint32_t n = std::min(perLine, bitCount - i);
        line.resize(n);
        for (uint32_t k = 0; k < n; ++k) line[k] = bit(i + k);
        w.Line(line);
    }
}

// Intel HEX takes the two's complement, so that a record's bytes and checksum add up to 0 modulo
// 256; S-records take the one's complement, so that they add up to 0xFF. The bytes 03 00 00 of an
// S9 record give FC.
uint8_t Checksum(const std::vector<uint8_t>& bytes, bool intel) {
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    return intel ? static_cast<uint8_t>(-sum) : static_cast<uint8_t>(~sum);
}

std::string SRecord(int type, uint32_t address, int addressBytes, const uint8_t* data, uint32_t n) {
    std::vector<uint8_t> bytes;
    // Counts address, data and checksum: 2 address bytes and 16 data bytes give 19, written "13".
    bytes.push_back(static_cast<uint8_t>(addressBytes + n + 1));
    // The address goes out most significant byte first.
    for (int k = addressBytes - 1; k >= 0; --k) bytes.push_back(static_cast<uint8_t>(address >> (8 * k)));
    bytes.insert(bytes.end(), data, data + n);
    std::string text(1, 'S');
    text.push_back(static_cast<char>('0' + type));
    for (uint8_t b : bytes) text += Hex(b, 2);
    return text + Hex(Checksum(bytes, false), 2);
}

// Unlike in an S-record, the count byte here covers the data alone, and the address is always 16
// bits; higher addresses need a type 4 record before it.
std::string IntelRecord(int type, uint16_t address, const uint8_t* data, uint32_t n) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(n), static_cast<uint8_t>(address >> 8),
                                  static_cast<uint8_t>(address), static_cast<uint8_t>(type)};
    bytes.insert(bytes.end(), data, data + n);
    std::string text = ":";
    for (uint8_t b : bytes) text += Hex(b, 2);
    return text + Hex(Checksum(bytes, true), 2);
}

// Address bytes of the S-records a sample writes: the narrowest type that holds every address.
int SRecordAddressBytes(const SampleRbtOptions& o) {
    // Summed in 64 bits so that the end cannot wrap. It is exclusive: an end of exactly 0x10000
    // still fits 2 bytes, as the last address is 0xFFFF.
    const uint64_t end = static_cast<uint64_t>(o.lpcAddress) + o.lpcLength;
    if (end > 0x1000000) return 4;
    if (end > 0x10000) return 3;
    return 2;
}

void WriteLpc(Writer& w, const SampleRbtOptions& o) {
    const bool srec = o.lpc == SampleLpcFormat::SRecords;
    std::string ext = "Extension_1=" + o.lpcChip + (srec ? " S-Motorola" : " Intel extended") +
                      " Version=" + Hex(o.lpcMajor, 1) + "." + Hex(o.lpcMinor, 1);
    w.Line(ext);
    // At least 1, so that the record loop advances; at most the limit, so that the count fits its
    // byte and the data fits the 255-byte buffer.
    const uint32_t perRecord = std::clamp<uint32_t>(o.lpcRecordBytes, 1, SampleRecordLimit(o));
    const uint32_t end = o.lpcAddress + o.lpcLength;
    // S1, S2 or S3 data records, ended by S9, S8 or S7.
    const int addressBytes = SRecordAddressBytes(o);
    uint8_t data[255];
    if (srec) {
        const uint8_t name[] = {'s', 'a', 'm', 'p', 'l', 'e'};
        w.Line(SRecord(0, 0, 2, name, sizeof name));
    } else {
        // Tools start with an extended linear address record even for the low 64 KiB.
        const uint8_t zero[2] = {0, 0};
        w.Line(IntelRecord(4, 0, zero, 2));
    }
    // Matches the zero base record just written, so another one follows only when the upper half
    // of the address changes.
    uint32_t upper = 0;
    for (uint32_t a = o.lpcAddress; a < end;) {
        uint32_t n = std::min(perRecord, end - a);
        // With 16 bytes per record, a = 0xFFF8 gets 8 bytes and the next record starts at 0x10000.
        if (!srec) n = std::min(n, 0x10000 - (a & 0xFFFF));  // a record never crosses 64 KiB
        for (uint32_t k = 0; k < n; ++k) data[k] = SampleLpcByte(o.seed, a + k);
        if (srec) {
            // 2, 3 or 4 address bytes give type S1, S2 or S3.
            w.Line(SRecord(addressBytes - 1, a, addressBytes, data, n));
        } else {
            // Address 0x12345 needs base 0x0001 first; its data record then carries only 0x2345.
            if ((a >> 16) != upper) {
                upper = a >> 16;
                const uint8_t base[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
                w.Line(IntelRecord(4, 0, base, 2));
            }
            w.Line(IntelRecord(0, static_cast<uint16_t>(a), data, n));
        }
        a += n;
    }
    if (srec) {
        // 11 minus 2, 3 or 4 address bytes gives S9, S8 or S7, the end record that pairs with the
        // data type.
        w.Line(SRecord(11 - addressBytes, 0, addressBytes, data, 0));
    } else {
        w.Line(IntelRecord(1, 0, data, 0));
    }
}

// The crlf flag must be the one the Writer had, or half a line end stays or a content character is
// lost.
void DropFinalLineEnd(std::string& text, bool crlf) {
    const size_t n = crlf ? 2 : 1;
    if (text.size() >= n) text.erase(text.size() - n);
}

}  // namespace

uint32_t SampleRecordLimit(const SampleRbtOptions& options) {
    // The count byte covers address, data and checksum and cannot pass 255.
    if (options.lpc == SampleLpcFormat::SRecords)
        return 255 - 1 - static_cast<uint32_t>(SRecordAddressBytes(options));
    return 255;
}

char SampleBit(uint32_t seed, int image, uint32_t index) {
    // One Mix result serves 64 neighbouring bits: index 70 is bit 6 of word 1. The image number
    // enters the input so that two images of one seed differ.
    uint64_t word =
        Mix((static_cast<uint64_t>(seed) << 32) ^ (static_cast<uint64_t>(image + 1) << 24) ^ (index >> 6));
    return ((word >> (index & 63)) & 1) ? '1' : '0';
}

uint16_t SampleWord(uint32_t seed, int image, uint32_t bitCount, uint32_t group, bool flashOrder) {
    uint16_t word = 0;
    for (uint32_t k = 0; k < 16; ++k) {
        uint32_t index = group * 16 + k;
        if (index >= bitCount || SampleBit(seed, image, index) != '1') continue;
        // In flash order the first cell of each 8 is the top bit of its byte: cells 0 to 7 go to
        // bits 7 to 0, cells 8 to 15 to bits 15 to 8. Otherwise cell k is bit k.
        int bit =
            flashOrder ? (k < 8 ? 7 - static_cast<int>(k) : 23 - static_cast<int>(k)) : static_cast<int>(k);
        word = static_cast<uint16_t>(word | (1u << bit));
    }
    return word;
}

uint8_t SampleLpcByte(uint32_t seed, uint32_t address) {
    // Depends on the absolute address, so the record size and format do not change the data.
    return static_cast<uint8_t>(Mix((static_cast<uint64_t>(seed) << 32) ^ 0xA5A5000000000000ull ^ address));
}

std::vector<uint8_t> SampleLpcImage(const SampleRbtOptions& options) {
    // Sized from address 0: lpcAddress 0x1000 with 2048 bytes gives 0x1800 bytes, the first 0x1000
    // of them zero.
    std::vector<uint8_t> image(options.lpcAddress + options.lpcLength, 0);
    for (uint32_t a = options.lpcAddress; a < image.size(); ++a) image[a] = SampleLpcByte(options.seed, a);
    return image;
}

std::string MakeSampleRbt(const SampleRbtOptions& o) {
    Writer w(o.crlf);
    const int images = o.images == 2 ? 2 : 1;
    const int fileVersion = o.fileVersion >= 0 ? o.fileVersion : (images == 2 ? 5 : 1);
    w.out.reserve(static_cast<size_t>(o.bitCount[0] + (images == 2 ? o.bitCount[1] : 0)) * 35 / 32 + 4096);
    w.Line("Velmorin Corvalinta Firmware code");
    w.Line("FileVersion=" + std::to_string(fileVersion));
    for (int i = 0; i < images; ++i) {
        WriteIdentity(w, o.identity[i], o.eepromKind);
        WriteXilinxHeader(w, o.xilinxHeader, SampleHeaderLines(i), o.bitCount[i]);
        WriteBits(
            w, [&o, i](uint32_t index) { return SampleBit(o.seed, i, index); }, o.bitCount[i], o.bitsPerLine);
    }
    if (o.lpc != SampleLpcFormat::None) WriteLpc(w, o);
    if (!o.finalLineEnd) DropFinalLineEnd(w.out, o.crlf);
    return std::move(w.out);
}

std::string MakeRbt(const RbtContents& c) {
    Writer w(true);
    const size_t images = std::min<size_t>(c.images.size(), 2);
    uint64_t bits = 0;
    for (size_t i = 0; i < images; ++i) bits += c.images[i].bitCount;
    w.out.reserve(static_cast<size_t>(bits * 35 / 32 + 4096));
    w.Line("Velmorin Corvalinta Firmware code");
    w.Line(std::string("FileVersion=") + (images == 2 ? "5" : "1"));
    for (size_t i = 0; i < images; ++i) {
        const RbtImage& image = c.images[i];
        WriteIdentity(w, image.identity, c.eepromKind);
        std::vector<std::string> lines = image.headerLines;
        if (lines.empty()) lines.emplace_back();
        WriteXilinxHeader(w, true, lines, image.bitCount);
        WriteBits(w, image.bit, image.bitCount, 32);
    }
    return std::move(w.out);
}

std::string MakeSampleXlx(const SampleXlxOptions& o, const std::string& stream) {
    // The size of line 1 depends on the number it states, so settle it by trying.
    auto build = [&](uint32_t stated) {
        Writer w(o.crlf);
        w.Line(std::to_string(stated));
        w.Line("Velmorin Corvalinta Firmware code");
        w.Line("FileVersion=1");
        WriteIdentity(w, o.identity, o.eepromKind);
        w.Line("XSVF");
        return std::move(w.out);
    };
    std::string header;
    if (o.headerLength != 0) {
        header = build(o.headerLength);
        if (header.size() < o.headerLength) header.append(o.headerLength - header.size(), ' ');
    } else {
        uint32_t stated = 0;
        header = build(stated);
        // With 100 bytes besides the digits, the stated size goes 0, 101, 103 and stays there. A
        // larger number never has fewer digits, so the size cannot shrink between passes and the
        // loop ends.
        while (header.size() != stated) {
            stated = static_cast<uint32_t>(header.size());
            header = build(stated);
        }
    }
    return header + stream;
}

}  // namespace firmware
