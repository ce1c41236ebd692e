/*
 * Tables, formatters, planners and answer tests for talking to the boot loader, none of which
 * touch the device or keep state between calls. A part found by code or by part id gives the
 * sector sizes, and from these and the image length comes the list of sectors and blocks to send.
 * Each block's data goes out as uuencoded lines followed by a byte sum, and the tests decide from
 * the returned text whether a step succeeded. The tests take the answer as it came, so several
 * accept both CR LF and a bare CR after the echo.
 */
#include "engines/LpcProtocol.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

// SectorsUsed bounds every size and plan below. With 15 sectors the LPC2366 gets 8 * 4096 + 7 *
// 32768 = 262144 bytes, and the LPC2106 gets 15 * 8192 = 122880.
constexpr LpcPart kParts[] = {
    {1, "LPC2106", 0xFFF0FF32u, 15, 8192, false},
    {2, "LPC2366", 0x1600F923u, 15, 4096, true},
    {3, "LPC2368", 0x1600F925u, 27, 4096, true},
};

// Sizes of the 27 entries of the LPC23xx layout, by range of sectors.
struct SectorRange {
    int First;
    int Last;
    uint32_t Size;
};
constexpr SectorRange kLpc23xxLayout[] = {{0, 7, 4096}, {8, 21, 32768}, {22, 26, 4096}};
constexpr uint32_t kLpc2106SectorSize = 8192;

// The position in the array is the return code, so entries must keep their order and none may be
// left out.
constexpr const char* kReturnCodeNames[] = {
    "Command executed successsfully",
    "Invalid command",
    "Source address not on word boundary",
    "Destination address not on word boudary",
    "Source address not mapped in memory map",
    "Destination address not mapped in memory map",
    "Byte count error",
    "Invalid sector number",
    "Sector not blank",
    "Sector not prepare for write operation",
    "Compare error",
    "Flash programming hardware interface busy",
    "Invalid parameter",
    "Address not on word boundary",
    "Address not mapped in memory map",
    "Command locked",
    "Unlock code invalid",
    "Invalid baud rate setting",
    "Invalid stop bit setting",
};

// Six bits become one printable character. Zero would map to a space, so it is sent as a backquote
// instead; 1 becomes '!' and 63 becomes '_'.
char Uu(uint32_t v) {
    v &= 63;
    return v == 0 ? '`' : static_cast<char>(0x20 + v);
}

uint32_t ReadLe32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

const LpcPart* LpcPartByCode(uint32_t code) {
    for (const auto& part : kParts)
        if (part.Code == code) return &part;
    return nullptr;
}

const LpcPart* LpcPartById(uint32_t partId) {
    for (auto it = std::rbegin(kParts); it != std::rend(kParts); ++it)
        if (it->PartId == partId) return &*it;
    return nullptr;
}

// A sector the part does not use has size 0, even where the shared LPC23xx layout goes on: sector
// 15 is 0 for the LPC2366 but 32768 for the LPC2368.
uint32_t LpcSectorSize(const LpcPart& part, int sector) {
    if (sector < 0 || sector >= part.SectorsUsed) return 0;
    if (!part.Lpc23xxLayout) return kLpc2106SectorSize;
    for (const auto& range : kLpc23xxLayout)
        if (sector >= range.First && sector <= range.Last) return range.Size;
    return 0;
}

uint32_t LpcFlashSize(const LpcPart& part) {
    uint32_t total = 0;
    for (int s = 0; s < part.SectorsUsed; ++s) total += LpcSectorSize(part, s);
    return total;
}

const char* IspReturnCodeName(unsigned code) {
    return code < std::size(kReturnCodeNames) ? kReturnCodeNames[code] : "Unknown return code";
}

unsigned ReadIspReturnCode(std::string_view answer) {
    const size_t lf = answer.find('\n');
    if (lf == std::string_view::npos || lf + 1 >= answer.size() || !IsDigit(answer[lf + 1])) return 255;
    unsigned code = 0;
    for (size_t i = lf + 1; i < answer.size() && IsDigit(answer[i]); ++i)
        code = (code * 10 + static_cast<unsigned>(answer[i] - '0')) & 0xFF;
    return code;
}

// Reads exactly 45 bytes, so the caller must pad a shorter tail. The leading 'M' is the length
// character, 0x20 + 45, and the 15 groups of three bytes give four characters each.
std::string UuencodeLine(const uint8_t* bytes) {
    std::string line;
    line.reserve(63);
    line += 'M';
    for (uint32_t i = 0; i < kLpcLineBytes; i += 3) {
        const uint32_t g = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        line += Uu(g >> 18);
        line += Uu(g >> 12);
        line += Uu(g >> 6);
        line += Uu(g);
    }
    line += "\r\n";
    return line;
}

uint32_t ByteSum(const uint8_t* bytes, size_t count) {
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum += bytes[i];
    return sum;
}

void ApplyVectorChecksum(uint8_t* header) {
    // The old check word must be cleared first, or it would be counted in the sum it is meant to
    // cancel.
    std::fill(header + 20, header + 24, 0);
    uint32_t sum = 0;
    for (int w = 0; w < 8; ++w) sum += ReadLe32(header + 4 * w);
    // Unsigned wrap-around gives the two's complement: if the other seven words sum to 0x10, the
    // check word is 0xFFFFFFF0 and the total wraps to 0.
    const uint32_t check = 0u - sum;
    for (int i = 0; i < 4; ++i) header[20 + i] = static_cast<uint8_t>(check >> (8 * i));
}

bool VectorChecksumValid(const uint8_t* header) {
    uint32_t sum = 0;
    for (int w = 0; w < 8; ++w) sum += ReadLe32(header + 4 * w);
    return sum == 0;
}

// 4096 bytes become 23 groups, 4140 bytes; 0 stays 0.
uint32_t RoundUpToGroups(uint32_t bytes) {
    return (bytes + kLpcGroupBytes - 1) / kLpcGroupBytes * kLpcGroupBytes;
}

// Picks a copy size that covers the block's image bytes. The first test uses the padded size: 500
// bytes are sent as 540, so they miss the 512 case and are copied as 1024. The part's limit is
// applied last, which brings 8192 down to 4096 on the LPC23xx parts.
uint32_t LpcCopySize(uint32_t sent, uint32_t sectorLength, uint32_t largestCopy) {
    uint32_t copy = 8192;
    if (sent < 512)
        copy = 512;
    else if (sectorLength < 1024)
        copy = 1024;
    else if (sectorLength < 4096)
        copy = 4096;
    return std::min(copy, largestCopy);
}

std::vector<LpcSectorPlan> PlanLpcSectors(const LpcPart& part, uint32_t imageLength) {
    std::vector<LpcSectorPlan> plan;
    // This also keeps the loop below finite: past the last used sector the size is 0, and the
    // offset would stop advancing.
    if (imageLength > LpcFlashSize(part)) return plan;
    int sector = 0;
    uint32_t offset = 0;
    // An image larger than sector 0 starts at sector 1, so that the header with the vector
    // checksum is written last. 20000 bytes on the LPC2106 give sector 1 (8192 bytes), sector 2
    // (3616), then sector 0 (8192).
    if (LpcSectorSize(part, 0) < imageLength) {
        sector = 1;
        offset = LpcSectorSize(part, 0);
    }
    for (;;) {
        LpcSectorPlan entry{sector, offset, std::min(LpcSectorSize(part, sector), imageLength - offset), {}};
        for (uint32_t done = 0; done < entry.Length;) {
            const uint32_t bytes = std::min(entry.Length - done, part.LargestCopy);
            const uint32_t sent = RoundUpToGroups(bytes);
            entry.Blocks.push_back(
                {offset + done, bytes, sent, LpcCopySize(sent, entry.Length, part.LargestCopy)});
            done += bytes;
        }
        plan.push_back(entry);
        // Sector 0 ends the plan in both cases, as the only sector of a small image or as the last
        // of a larger one.
        if (sector == 0) break;
        if (offset + entry.Length >= imageLength) {
            sector = 0;
            offset = 0;
        } else {
            offset += LpcSectorSize(part, sector);
            ++sector;
        }
    }
    return plan;
}

bool BeginsWith(std::string_view answer, std::string_view prefix) {
    return answer.size() >= prefix.size() && answer.compare(0, prefix.size(), prefix) == 0;
}

bool BeginsWithAny(std::string_view answer, const std::vector<std::string>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& prefix) { return BeginsWith(answer, prefix); });
}

bool IsCommandSuccess(std::string_view command, std::string_view answer) {
    if (command.size() < 2) return false;
    const size_t echo = command.size() - 2;
    if (answer.size() < echo || answer.compare(0, echo, command.substr(0, echo)) != 0) return false;
    // The code is the line after the echo's (which ends in CR LF, CR or LF), and nothing follows
    // a 0: a compare error "10\r\n" is followed by the offset, which may be "0\r\n" too.
    std::string_view rest = answer.substr(echo);
    const size_t lineEnd = rest.find_first_of("\r\n");
    if (lineEnd == std::string_view::npos) return false;
    // Skips a CR LF pair whole but a lone CR or LF as one character, so "P 0 0\r0\r\n" and "P 0
    // 0\r\n0\r\n" both leave "0\r\n".
    rest.remove_prefix(lineEnd + (rest.compare(lineEnd, 2, "\r\n") == 0 ? 2 : 1));
    return rest == "0\r\n";
}

bool IsSynchronizedAnswer(std::string_view answer) {
    size_t start = 0;
    while (start < answer.size() && (answer[start] == '?' || answer[start] == '\0')) ++start;
    return answer.substr(start) == "Synchronized\r\n";
}

// The CR LF form must match the whole answer, while the bare CR form may have more text after it.
// The sum is part of both, so an OK for another number is refused.
bool IsChecksumAccepted(std::string_view answer, uint32_t sum) {
    char exact[32];
    char crOnly[32];
    std::snprintf(exact, sizeof exact, "%lu\r\nOK\r\n", static_cast<unsigned long>(sum));
    std::snprintf(crOnly, sizeof crOnly, "%lu\rOK\r\n", static_cast<unsigned long>(sum));
    return answer == exact || BeginsWith(answer, crOnly);
}

bool IsStartAccepted(std::string_view answer) {
    size_t end = answer.size();
    while (end > 0 && static_cast<unsigned char>(answer[end - 1]) >= 0x80) --end;
    answer = answer.substr(0, end);
    if (answer.empty()) return false;
    return BeginsWith(answer, "G 0 A\r\n0\r") || BeginsWith(answer, "G 0 A\r0\r");
}

bool ParsePartId(std::string_view answer, uint32_t* partId) {
    if (answer.size() < 4) return false;
    // Starting four characters from the end steps over the closing line feed. In
    // "J\r\n0\r\n4293984050\r\n" the search begins at the '5' and stops at the line feed before
    // the number.
    size_t i = answer.size() - 4;
    while (answer[i] != '\n') {
        if (i == 0) return false;
        --i;
    }
    uint64_t value = 0;
    size_t digits = 0;
    // Eleven digits are enough to exceed 32 bits and still fit the 64-bit value, so the range
    // check below sees the true number, not a wrapped one.
    for (size_t k = i + 1; k < answer.size() && IsDigit(answer[k]) && digits < 11; ++k, ++digits)
        value = value * 10 + static_cast<uint64_t>(answer[k] - '0');
    if (digits == 0 || value > 0xFFFFFFFFull) return false;
    *partId = static_cast<uint32_t>(value);
    return true;
}

// "P 0 0\r\n0\r\n" and "P 0 0\r0\r\n" both count as 2, so a wait for a number of lines works with
// either echo.
int CountLineEnds(std::string_view answer) {
    int ends = 0;
    for (size_t i = 0; i < answer.size(); ++i) {
        if (answer[i] == '\n') {
            ++ends;
        } else if (answer[i] == '\r' && i + 1 < answer.size() && answer[i + 1] != '\n') {
            ++ends;
        }
    }
    return ends;
}
