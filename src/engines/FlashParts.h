// The serial configuration flashes the flash engine accepts, by the answer to their
// read-identification command (manufacturer, memory type, capacity).
#pragma once

#include <cstdint>

struct FlashPart {
    uint32_t Id;
    uint32_t SizeBytes;
    uint32_t SectorBytes;  // erased by one sector-erase command
    uint32_t PageBytes;    // written by one page-program command
    const char* Name;
};

inline constexpr FlashPart kFlashParts[] = {
    {0x202015, 2 * 1024 * 1024, 64 * 1024, 256, "M25P16"},
    {0x010214, 2 * 1024 * 1024, 64 * 1024, 256, "S25FL016A"},
};

// The part that answers id, or null when the engine does not know it.
constexpr const FlashPart* FindFlashPart(uint32_t id) {
    for (const FlashPart& part : kFlashParts)
        if (part.Id == id) return &part;
    return nullptr;
}
