// A small PNG writer for screenshots: 8-bit RGB, the image data in stored (uncompressed) deflate
// blocks, so that no compression library is needed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace windowtest {

// rgb: width * height * 3 bytes, rows top to bottom. Returns the PNG file's bytes.
std::string EncodePng(int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace windowtest
