// Firmware a device can run. A real device reports the build of the FPGA design it booted in its
// control register, and its micro-controller program reports its version in the register after
// it; the scenario's "designs" say which build each known bitstream carries and which version
// each known micro-controller image. When a device restarts, it boots what its configuration
// memory holds, and when its micro-controller starts its program, it runs what its flash holds:
// a known one gives the device its build or version, anything else leaves what it had.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vazsim {

struct Device;

struct LpcSegment {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
};

struct Design {
    std::vector<std::vector<uint8_t>> images;  // the bitstream of each image, one 0 or 1 per bit
    std::optional<uint8_t> build;
    std::vector<LpcSegment> lpc;  // the micro-controller image's data records
    std::optional<uint16_t> lpcVersion;
};

// The bitstreams of an ASCII bitstream file: after each "Bits:" line, that many "0"/"1"
// characters from the lines that follow. False with the reason in *error.
bool ReadDesignBits(const std::string& text, std::vector<std::vector<uint8_t>>* images, std::string* error);

// The data of the micro-controller image after the "Extension_1=" line: Motorola S-records (S1,
// S2, S3) or Intel HEX records (data, extended segment and linear addresses), each checked
// against its checksum. False with the reason in *error.
bool ReadDesignLpc(const std::string& text, std::vector<LpcSegment>* segments, std::string* error);

// True when the device's configuration memory holds the design: its EEPROM holds the design's one image (bit
// k of each 16-bit word, little-endian, is the word's bit k of the stream), or its flashes hold the images
// (the stream's bytes in order from address 0, each byte most significant bit first).
bool HoldsDesign(Device& device, const Design& design);

// A restart: the device boots the first design its memory holds.
void BootDesign(Device& device);

// The micro-controller starts its program: the first known image its flash holds (bytes 20 to 23,
// the vector checksum a programming tool sets, are not compared) gives the device its version.
void StartLpcProgram(Device& device, const std::vector<uint8_t>& flash);

}  // namespace vazsim
