// Writers of .rbt and .xlx files: the sample files for tests, the demo and `cvfw sample`, and
// the files of given bits a backup writes. They follow the layout real files have (CRLF line
// ends, Xilinx header, 32 bits per line); a sample's bits are a pseudo-random pattern that can be
// recomputed bit by bit from its seed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace firmware {

enum class SampleLpcFormat { None, SRecords, IntelHex };

// The identity keys of one image. Defaults describe a CV3090 on a ZA-100 network.
struct SampleIdentity {
    uint16_t deviceMid = 0x0001;
    std::string deviceMName = "Velmorin";
    uint16_t devicePid = 0x0027;  // 39
    std::string devicePName = "CV3090";
    uint32_t firmwareMid = 0x025CA7;
    uint16_t fiRegister = (28 << 5) | 3;  // firmware id 28
    int buildNumber = 0x12;               // < 0: no "BuildNumber=" on the FIRegister line
    std::string technology = "ZA-100";    // or "ZI-Vuvu"
    std::string kernel = "3.1";           // "major.minor" in hex; empty: no "CvKernelVersion="
};

struct SampleRbtOptions {
    int eepromKind = 1;    // value written after "Eeprom="; <= 0: no "Eeprom=" line
    int images = 1;        // 1 or 2
    int fileVersion = -1;  // -1: 5 for two images, 1 otherwise
    uint32_t bitCount[2] = {4096, 4096};
    SampleIdentity identity[2];
    bool xilinxHeader = true;   // false: the line after "CvTechno=" is not the Xilinx header line
    uint32_t bitsPerLine = 32;  // two-image files need 32 (the skip counts 34 bytes per 32 bits)

    // Micro-controller image, written after the last bit line.
    SampleLpcFormat lpc = SampleLpcFormat::None;
    std::string lpcChip = "LPC2368";  // LPC2106, LPC2366 or LPC2368
    uint8_t lpcMajor = 1;
    uint8_t lpcMinor = 2;
    uint32_t lpcAddress = 0;  // address of the first data byte
    uint32_t lpcLength = 2048;
    uint32_t lpcRecordBytes = 16;  // data bytes per record, at most SampleRecordLimit

    uint32_t seed = 1;
    bool crlf = true;          // false: LF line ends
    bool finalLineEnd = true;  // false: the last line has no line end
};

struct SampleXlxOptions {
    SampleIdentity identity;
    int eepromKind = -1;        // <= 0: no "Eeprom=" line
    uint32_t headerLength = 0;  // 0: line 1 states the real header size; else this value, the
                                // header padded with blanks up to it when shorter
    bool crlf = true;
};

// Data bytes one record of the sample's micro-controller image can hold: 255 for Intel HEX;
// 252, 251 or 250 for the S1, S2 or S3 records its addresses need (S3 from 16 MiB on).
uint32_t SampleRecordLimit(const SampleRbtOptions& options);

std::string MakeSampleRbt(const SampleRbtOptions& options);

// An .rbt file of given bits, in the same layout: what a backup of a device writes.
struct RbtImage {
    SampleIdentity identity;
    std::vector<std::string> headerLines;  // after "Xilinx ASCII Bitstream", before "Bits:"
    uint32_t bitCount = 0;
    std::function<char(uint32_t index)> bit;  // '0' or '1'
};
struct RbtContents {
    int eepromKind = 1;            // <= 0: no "Eeprom=" line
    std::vector<RbtImage> images;  // one or two; two make FileVersion 5
};
// CRLF line ends, 32 bits per line.
std::string MakeRbt(const RbtContents& contents);
// The XSVF stream is appended as given, byte for byte.
std::string MakeSampleXlx(const SampleXlxOptions& options, const std::string& stream);

// Bit `index` of image `image` (0 or 1) of the pattern: '0' or '1'.
char SampleBit(uint32_t seed, int image, uint32_t index);
// Packed word `group` of an image of `bitCount` bits, as the loader packs it: flash order (kind 5)
// or EEPROM order (other kinds); cells past the bit count count as 0.
uint16_t SampleWord(uint32_t seed, int image, uint32_t bitCount, uint32_t group, bool flashOrder);
// Byte at `address` of the micro-controller image pattern.
uint8_t SampleLpcByte(uint32_t seed, uint32_t address);
// The micro-controller image as the loader stores it: zeros up to lpcAddress, then the data.
std::vector<uint8_t> SampleLpcImage(const SampleRbtOptions& options);

}  // namespace firmware
