// NXP's serial boot loader protocol as the micro-controller engine speaks it: the part table, the
// return-code names, the uuencoded data lines, the checksums, the sector and block plan and the
// answer tests. Pure functions; the engine (LpcEngine) does the talking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct LpcPart {
    uint32_t Code;  // LpcChip of the firmware file
    const char* Name;
    uint32_t PartId;  // the boot loader's answer to "J"
    int SectorsUsed;
    uint32_t LargestCopy;
    bool Lpc23xxLayout;  // else SectorsUsed sectors of 8192 bytes
};

const LpcPart* LpcPartByCode(uint32_t code);
// Searched from part code 3 down to 1.
const LpcPart* LpcPartById(uint32_t partId);
uint32_t LpcSectorSize(const LpcPart& part, int sector);
// Bytes of the sectors the part uses.
uint32_t LpcFlashSize(const LpcPart& part);

constexpr uint32_t kLpcRamBuffer = 0x40000200;
constexpr uint32_t kLpcLineBytes = 45;
constexpr uint32_t kLpcLinesPerChecksum = 20;
constexpr uint32_t kLpcGroupBytes = 180;  // four lines, the unit of blocks and progress
constexpr size_t kLpcAnswerLimit = 127;
constexpr size_t kLpcCommandAnswerLimit = 128;

// NXP's return-code name; "Unknown return code" outside 0 to 18.
const char* IspReturnCodeName(unsigned code);
// The code after the first line feed of the answer, 255 when there is none.
unsigned ReadIspReturnCode(std::string_view answer);

// The data line of 45 bytes: "M", sixty characters, CR LF.
std::string UuencodeLine(const uint8_t* bytes);
uint32_t ByteSum(const uint8_t* bytes, size_t count);

// Sets bytes 20 to 23 so that the eight little-endian words of the header sum to zero.
void ApplyVectorChecksum(uint8_t* header32);
bool VectorChecksumValid(const uint8_t* header32);

struct LpcBlock {
    uint32_t Offset;  // image offset and flash address
    uint32_t Bytes;   // of the image
    uint32_t Sent;    // rounded up to whole groups of four lines
    uint32_t Copy;    // the copy command's size
};
struct LpcSectorPlan {
    int Sector;
    uint32_t Offset;
    uint32_t Length;
    std::vector<LpcBlock> Blocks;
};
uint32_t RoundUpToGroups(uint32_t bytes);
uint32_t LpcCopySize(uint32_t sent, uint32_t sectorLength, uint32_t largestCopy);
// The sectors in writing order (1 and up to the end of the image, then 0), with their blocks.
// Empty when the image does not fit into the sectors the part uses.
std::vector<LpcSectorPlan> PlanLpcSectors(const LpcPart& part, uint32_t imageLength);

// Answer tests, each within the answer however short or long.
bool BeginsWith(std::string_view answer, std::string_view prefix);
bool BeginsWithAny(std::string_view answer, const std::vector<std::string>& prefixes);
// The echo of the command (its length - 2 characters) and "0\r\n" at the end.
bool IsCommandSuccess(std::string_view command, std::string_view answer);
// After leading "?" and NUL characters, exactly "Synchronized\r\n".
bool IsSynchronizedAnswer(std::string_view answer);
bool IsChecksumAccepted(std::string_view answer, uint32_t sum);
// The answer to "G 0 A\r\n" with trailing bytes of 0x80 and above dropped.
bool IsStartAccepted(std::string_view answer);
// The number after the nearest line feed at or before the fourth character from the end.
bool ParsePartId(std::string_view answer, uint32_t* partId);
// Line ends in the answer: LF, or CR not followed by LF; a CR at the very end is not counted
// yet, its LF may still come.
int CountLineEnds(std::string_view answer);
