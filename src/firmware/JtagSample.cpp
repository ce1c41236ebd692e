/*
 * Builds XSVF programs as byte strings, using only commands that PlayXsvf carries out. The rows
 * come from a seed or from text, and MakeJtagSampleXsvf appends the commands to a Writer in the
 * order they will be played. Wait time, shift size and mask stay in force until the next command
 * that sets them, so moving a line changes the shifts that follow it.
 */
#include "firmware/JtagSample.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace firmware {

namespace {

// XSVF command codes and the part's instructions used here.
enum : uint8_t {
    kXComplete = 0,
    kXTdoMask = 1,
    kXSir = 2,
    kXRunTest = 4,
    kXRepeat = 7,
    kXSdrSize = 8,
    kXSdrTdo = 9,
    kXState = 18,
};
enum : uint8_t {
    kIdcode = 0x01,
    kEnable = 0xE8,
    kProgram = 0xEA,
    kErase = 0xED,
    kRead = 0xEE,
    kDisable = 0xF0
};
// 64 data bits and an 8-bit row address, which must match the 9 bytes that Isc writes.
constexpr uint32_t kIscBits = 72;

class Writer {
public:
    void Byte(uint8_t b) { out.push_back(static_cast<char>(b)); }
    void Word(uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) Byte(static_cast<uint8_t>(v >> shift));
    }
    // A 72-bit value: 9 bytes, most significant first.
    void Isc(uint64_t data, uint8_t low) {
        for (int shift = 56; shift >= 0; shift -= 8) Byte(static_cast<uint8_t>(data >> shift));
        Byte(low);
    }
    void Sir(uint8_t instruction) {
        Byte(kXSir);
        Byte(8);
        Byte(instruction);
    }
    std::string out;
};

}  // namespace

std::vector<uint64_t> RandomJtagRows(uint32_t seed, uint32_t count) {
    std::vector<uint64_t> rows(count);
    // The state depends only on the seed, so the same seed gives the same rows again.
    uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
    for (auto& row : rows) {
        // splitmix64: rows differ in every bit position from seed to seed.
        x += 0x9E3779B97F4A7C15ull;
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        row = z ^ (z >> 31);
    }
    return rows;
}

// The rows are cleared first, and after a refusal they hold the values read before the bad line.
bool ParseJtagRows(const std::string& text, std::vector<uint64_t>* rows, std::string* error) {
    rows->clear();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        size_t begin = 0;
        while (begin < line.size() && std::isspace(static_cast<unsigned char>(line[begin]))) ++begin;
        size_t end = line.size();
        while (end > begin && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
        const std::string value = line.substr(begin, end - begin);
        if (value.empty() || value[0] == '#') continue;
        std::string digits = value;
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
            digits = digits.substr(2);
        // At most 16 digits fit 64 bits, so strtoull cannot overflow. The digit test also refuses
        // signs, inner blanks and a bare "0x", whose x is left in place.
        bool hex = !digits.empty() && digits.size() <= 16;
        for (char c : digits) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
        if (!hex) {
            *error = "line " + std::to_string(number) + ": not a 64-bit hexadecimal value: " + value;
            return false;
        }
        if (rows->size() == kJtagSampleRows) {
            *error = "line " + std::to_string(number) + ": more than 256 rows";
            return false;
        }
        rows->push_back(std::strtoull(digits.c_str(), nullptr, 16));
    }
    if (rows->empty()) {
        *error = "no rows";
        return false;
    }
    return true;
}

std::string MakeJtagSampleXsvf(const JtagSampleOptions& o) {
    Writer w;
    w.Byte(kXRepeat);
    w.Byte(0);
    w.Byte(kXState);
    w.Byte(0);
    w.Byte(kXState);
    w.Byte(1);
    w.Byte(kXRunTest);
    w.Word(0);

    // The part's identity, under the mask.
    w.Sir(kIdcode);
    // The size goes before the mask and the data because the player uses it to read both.
    w.Byte(kXSdrSize);
    w.Word(32);
    w.Byte(kXTdoMask);
    w.Word(o.idcodeMask);
    w.Byte(kXSdrTdo);
    w.Word(0);
    // Bits outside the mask are cleared in the expected value too.
    w.Word(o.idcode & o.idcodeMask);

    w.Sir(kEnable);
    // The wait is set after the enable instruction and cleared after the erase, so only the erase
    // instruction is followed by eraseUs.
    w.Byte(kXRunTest);
    w.Word(o.eraseUs);
    w.Sir(kErase);
    w.Byte(kXRunTest);
    w.Word(0);

    // Programming: nothing is compared; each row needs its time in Run-Test/Idle.
    w.Sir(kProgram);
    w.Byte(kXRunTest);
    w.Word(o.programUs);
    w.Byte(kXSdrSize);
    w.Word(kIscBits);
    w.Byte(kXTdoMask);
    w.Isc(0, 0);
    const uint32_t count = static_cast<uint32_t>(o.rows.size());
    for (uint32_t r = 0; r < count; ++r) {
        w.Byte(kXSdrTdo);
        // The row number is cut to one byte, so a row 256 would get address 0 again; hence the
        // limit of 256 rows.
        w.Isc(o.rows[r], static_cast<uint8_t>(r));
        w.Isc(0, 0);
    }

    // Verification: each shift latches the next address and brings out the row latched before.
    w.Byte(kXRunTest);
    w.Word(0);
    w.Sir(kRead);
    // This shift only asks for row 0. The mask is still all zeros here, so what comes out is not
    // compared; the full mask follows.
    w.Byte(kXSdrTdo);
    w.Isc(0, 0);
    w.Isc(0, 0);
    w.Byte(kXTdoMask);
    w.Isc(~uint64_t{0}, 0xFF);
    for (uint32_t r = 0; r < count; ++r) {
        uint64_t expected = o.rows[r];
        // Row 65, for example, gets bit 1 flipped. The default of -1 matches no row.
        if (static_cast<int>(r) == o.wrongExpectRow) expected ^= uint64_t{1} << (r % 64);
        w.Byte(kXSdrTdo);
        // With 3 rows the shifts ask for addresses 1, 2 and 0 while expecting rows 0, 1 and 2. The
        // last address only fills the field.
        w.Isc(0, static_cast<uint8_t>(r + 1 < count ? r + 1 : 0));
        w.Isc(expected, static_cast<uint8_t>(r));
    }

    w.Sir(kDisable);
    w.Byte(kXComplete);
    // out is a member and not a local variable, so without the move it would be copied.
    return std::move(w.out);
}

}  // namespace firmware
