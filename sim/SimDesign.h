// FPGA designs a device can boot. A real device reports the build of the design it booted in its
// control register; the scenario's "designs" say which build each known bitstream carries. When a
// device restarts, it boots what its configuration memory holds: a design whose bits the memory
// holds gives the device its build, anything else leaves the build it had.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vazsim {

struct Device;

struct Design {
    std::string file;                          // as the scenario names it, for messages
    std::vector<std::vector<uint8_t>> images;  // the bitstream of each image, one 0 or 1 per bit
    uint8_t build = 0;
};

// The bitstreams of an ASCII bitstream file: after each "Bits:" line, that many "0"/"1"
// characters from the lines that follow. False with the reason in *error.
bool ReadDesignBits(const std::string& text, std::vector<std::vector<uint8_t>>* images, std::string* error);

// True when the device's configuration memory holds the design: its EEPROM holds the design's one image (bit
// k of each 16-bit word, little-endian, is the word's bit k of the stream), or its flashes hold the images
// (the stream's bytes in order from address 0, each byte most significant bit first).
bool HoldsDesign(Device& device, const Design& design);

// A restart: the device boots the first design its memory holds.
void BootDesign(Device& device);

}  // namespace vazsim
