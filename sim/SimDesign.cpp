#include "SimDesign.h"

#include <cstdlib>

#include "SimWorld.h"

namespace vazsim {

namespace {

bool OnlyBits(const std::string& line) {
    if (line.empty()) return false;
    for (char c : line)
        if (c != '0' && c != '1') return false;
    return true;
}

bool HoldsEeprom(const std::vector<uint8_t>& memory, const std::vector<uint8_t>& bits) {
    const size_t words = (bits.size() + 15) / 16;
    if (words * 2 > memory.size()) return false;
    for (size_t i = 0; i < bits.size(); ++i) {
        const uint8_t byte = memory[(i / 16) * 2 + (i % 16) / 8];
        if (((byte >> (i % 8)) & 1) != bits[i]) return false;
    }
    return true;
}

bool HoldsFlash(const std::vector<uint8_t>* memory, const std::vector<uint8_t>& bits) {
    if (memory == nullptr || (bits.size() + 7) / 8 > memory->size()) return false;
    for (size_t i = 0; i < bits.size(); ++i)
        if ((((*memory)[i / 8] >> (7 - i % 8)) & 1) != bits[i]) return false;
    return true;
}

}  // namespace

bool ReadDesignBits(const std::string& text, std::vector<std::vector<uint8_t>>* images, std::string* error) {
    images->clear();
    std::vector<uint8_t>* image = nullptr;
    size_t wanted = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (image != nullptr && image->size() < wanted) {
            if (line.rfind("Bits:", 0) == 0) break;
            if (!OnlyBits(line)) continue;  // header lines before the first bit line
            for (char c : line) {
                if (image->size() == wanted) break;
                image->push_back(static_cast<uint8_t>(c - '0'));
            }
            continue;
        }
        if (line.rfind("Bits:", 0) != 0) continue;
        const size_t digit = line.find_first_of("0123456789");
        wanted = digit == std::string::npos ? 0 : std::strtoull(line.c_str() + digit, nullptr, 10);
        if (wanted == 0 || wanted > (64u << 20)) {
            *error = "a \"Bits:\" line without a usable count";
            return false;
        }
        images->emplace_back();
        image = &images->back();
        image->reserve(wanted);
    }
    if (images->empty()) {
        *error = "no \"Bits:\" line";
        return false;
    }
    if (images->back().size() < wanted) {
        *error = "image " + std::to_string(images->size()) + " holds fewer bits than its \"Bits:\" line says";
        return false;
    }
    return true;
}

bool HoldsDesign(Device& device, const Design& design) {
    if (design.images.empty()) return false;
    // A file of two images is for two flashes.
    std::vector<uint8_t>* eeprom = device.Memory("eeprom");
    if (eeprom && design.images.size() == 1 && HoldsEeprom(*eeprom, design.images[0])) return true;
    const char* flashes[] = {"flash1", "flash2"};
    if (design.images.size() > 2) return false;
    for (size_t i = 0; i < design.images.size(); ++i)
        if (!HoldsFlash(device.Memory(flashes[i]), design.images[i])) return false;
    return true;
}

void BootDesign(Device& device) {
    if (!device.designs) return;
    for (const Design& design : *device.designs) {
        if (!HoldsDesign(device, design)) continue;
        const uint16_t control = device.Raw(device.controlRegister);
        device.registers[device.controlRegister] =
            static_cast<uint16_t>(design.build << 8 | (control & 0x00FF));
        device.registersChanged = true;
        return;
    }
}

}  // namespace vazsim
