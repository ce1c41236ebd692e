/*
 * Builds a PNG in memory by appending to strings. EncodePng lays the rows out as raw bytes, wraps
 * them in a zlib stream and hands that to PutChunk, which frames it with a length and a checksum
 * from Crc32. Nothing is compressed, so the output is slightly larger than the pixels.
 */
#include "Png.h"

#include <algorithm>
#include <array>

namespace windowtest {

namespace {

// Takes one byte per step through a table that is built on the first call and then reused.
uint32_t Crc32(const std::string& data, size_t from) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = from; i < data.size(); ++i)
        crc = table[(crc ^ static_cast<uint8_t>(data[i])) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void PutBigEndian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void PutChunk(std::string& out, const char* type, const std::string& body) {
    PutBigEndian(out, static_cast<uint32_t>(body.size()));
    // The checksum covers type and body but not the length, so it starts here.
    const size_t typeAt = out.size();
    out.append(type, 4);
    out += body;
    PutBigEndian(out, Crc32(out, typeAt));
}

}  // namespace

std::string EncodePng(int width, int height, const std::vector<uint8_t>& rgb) {
    // Each row starts with its filter type, 0 (none).
    std::string raw;
    raw.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        const uint8_t* row = rgb.data() + static_cast<size_t>(y) * width * 3;
        raw.append(reinterpret_cast<const char*>(row), static_cast<size_t>(width) * 3);
    }

    // zlib stream: header (no dictionary, fastest), stored blocks of at most 65535 bytes, Adler-32.
    std::string zlib = {'\x78', '\x01'};
    size_t at = 0;
    // The body runs at least once, so empty data still gets its final block. A 200 x 200 image has
    // 200 * 601 = 120200 raw bytes: a block of 65535, then the last of 54665.
    do {
        const size_t n = std::min<size_t>(raw.size() - at, 65535);
        const bool last = at + n == raw.size();
        zlib.push_back(last ? 1 : 0);
        zlib.push_back(static_cast<char>(n & 0xFF));
        zlib.push_back(static_cast<char>(n >> 8));
        zlib.push_back(static_cast<char>(~n & 0xFF));
        zlib.push_back(static_cast<char>((~n >> 8) & 0xFF));
        zlib.append(raw, at, n);
        at += n;
    } while (at < raw.size());
    uint32_t a = 1, b = 0;
    for (char c : raw) {
        // Reducing at each step keeps both sums below 65521, so each fits its 16-bit half of the
        // checksum.
        a = (a + static_cast<uint8_t>(c)) % 65521;
        b = (b + a) % 65521;
    }
    PutBigEndian(zlib, (b << 16) | a);

    std::string header;
    PutBigEndian(header, static_cast<uint32_t>(width));
    PutBigEndian(header, static_cast<uint32_t>(height));
    header +=
        {'\x08', '\x02', '\x00', '\x00', '\x00'};  // 8 bits, RGB, deflate, no filter choice, no interlace

    std::string png = "\x89PNG\r\n\x1a\n";
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", zlib);
    PutChunk(png, "IEND", "");
    return png;
}

}  // namespace windowtest
