#include "SimWorld.h"

#include <algorithm>
#include <cstdio>

namespace vazsim {

std::string MacToText(const Mac& mac) {
    // Six pairs and five dots take 17 characters, plus the terminating null: 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02X.%02X.%02X.%02X.%02X.%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Separators are checked one by one, so they may be mixed. Bytes are stored as they are parsed:
// after a false return, *mac may already hold the leading groups.
bool ParseMac(const std::string& text, Mac* mac) {
    // Six two-digit groups separated by '.', ':' or '-'.
    if (text.size() != 17) return false;
    for (size_t i = 0; i < 6; ++i) {
        const size_t at = i * 3;
        const int high = HexDigit(text[at]);
        const int low = HexDigit(text[at + 1]);
        if (high < 0 || low < 0) return false;
        if (i < 5 && text[at + 2] != '.' && text[at + 2] != ':' && text[at + 2] != '-') return false;
        (*mac)[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Stays U+FFFD with length 1 for a byte that cannot start a sequence, such as a stray
        // continuation byte.
        uint32_t code = 0xFFFD;
        size_t length = 1;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
        }
        if (length > 1) {
            // A sequence cut off by the end of the text gives U+FFFD for its lead byte; the bytes
            // after it are then examined on their own.
            if (i + length > text.size()) {
                length = 1;
            } else {
                // Keeps the payload bits of the lead byte: mask 0x1F, 0x0F or 0x07 for lengths 2,
                // 3 and 4. E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
                code = c & (0x7F >> length);
                for (size_t k = 1; k < length; ++k) {
                    const unsigned char next = static_cast<unsigned char>(text[i + k]);
                    if ((next & 0xC0) != 0x80) {
                        code = 0xFFFD;
                        // Skips only the bytes accepted so far, so the offending byte is decoded
                        // again as a possible start.
                        length = k;
                        break;
                    }
                    code = code << 6 | (next & 0x3F);
                }
            }
        }
        // Beyond 16 bits a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, which gives
        // 0xD83D and 0xDE00.
        if (code >= 0x10000 && code <= 0x10FFFF) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 | (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 | (code & 0x3FF)));
        } else {
            // Four bytes can encode values above 0x10FFFF, which UTF-16 cannot hold; these become
            // U+FFFD too.
            out.push_back(code > 0xFFFF ? u'\uFFFD' : static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}

uint16_t Device::Raw(uint16_t address) const {
    // Looks up without inserting, so reading an absent register does not add it to the map.
    auto found = registers.find(address);
    return found == registers.end() ? 0 : found->second;
}

void Device::CountAccess(uint16_t address) {
    ++accessCounts[address];
    ++accessTotal;
}

// The map is built on the first call, so it can be used even during static initialisation,
// whatever the order of the source files.
std::map<std::string, ModelBuilder>& ModelBuilders() {
    static std::map<std::string, ModelBuilder> builders;
    return builders;
}

uint16_t Device::ReadRegister(uint16_t address) {
    if (eeprom && eeprom->Owns(address)) return eeprom->Read(address, registers);
    for (auto& model : models)
        if (model->Owns(address)) return model->Read(*this, address);
    // Models are told before the value is fetched, so a register changed by an observer is seen by
    // this same read.
    for (auto& model : models) model->ObserveRead(*this, address);
    return Raw(address);
}

void Device::WriteRegister(uint16_t address, uint16_t value) {
    if (eeprom && eeprom->Owns(address)) {
        eeprom->Write(address, value, registers);
        return;
    }
    for (auto& model : models) {
        if (model->Owns(address)) {
            model->Write(*this, address, value);
            return;
        }
    }
    // Reached only when no part owns the address; a write taken by the EEPROM or a model neither
    // restarts the device nor sets registersChanged.
    const bool restart = address == controlRegister && (value & kRestartBit) != 0;
    // The restart bit acts once and is not kept.
    if (restart) value = static_cast<uint16_t>(value & ~kRestartBit);
    registers[address] = value;
    registersChanged = true;
    // The register is stored before the boot, and the models observe the write after it, with the
    // restart bit already cleared. Writing 0x13 to the control register stores and reports 0x03.
    if (restart) {
        ++restarts;
        BootDesign(*this);
    }
    for (auto& model : models) model->Observe(*this, address, value);
}

std::vector<uint8_t>* Device::Memory(const std::string& name) {
    // The name "eeprom" is reserved: without an EEPROM the result is null and the models are not
    // asked.
    if (name == "eeprom") return eeprom ? &eeprom->Memory() : nullptr;
    for (auto& model : models)
        if (auto* memory = model->Memory(name)) return memory;
    return nullptr;
}

std::vector<std::string> Device::MemoryNames() const {
    std::vector<std::string> names;
    if (eeprom) names.push_back("eeprom");
    for (const auto& model : models)
        for (std::string& name : model->MemoryNames()) names.push_back(std::move(name));
    return names;
}

// Sums the parts' own counts. Plain register writes are not included; registersChanged marks
// those.
uint64_t Device::CompletedChanges() const {
    uint64_t count = eeprom ? eeprom->Commits() : 0;
    for (const auto& model : models) count += model->CompletedChanges();
    return count;
}

std::vector<MemoryRange> Device::TakeChangedRanges() {
    std::vector<MemoryRange> ranges;
    for (auto& model : models)
        for (MemoryRange& range : model->TakeChangedRanges()) ranges.push_back(std::move(range));
    return ranges;
}

uint32_t Device::ProtocolErrors() const {
    uint32_t count = eeprom ? eeprom->ProtocolErrors() : 0;
    for (const auto& model : models) count += model->ProtocolErrors();
    return count;
}

bool World::Logs(uint32_t call) const {
    if (!logging) return false;
    if (logRanges.empty()) return true;
    // Finds the first range that starts after the call, so the one before it is the only
    // candidate. This needs ranges sorted by start and not overlapping. With 5-10 and 20-30, call
    // 12 is checked against 5-10 and is not logged.
    auto after = std::upper_bound(logRanges.begin(), logRanges.end(), std::make_pair(call, UINT32_MAX));
    return after != logRanges.begin() && call <= std::prev(after)->second;
}

Device* World::FindDevice(const Mac& mac) {
    for (auto& adapter : adapters) {
        for (auto& network : adapter.networks) {
            for (auto& device : network.devices) {
                if (device->mac == mac) return device.get();
            }
        }
    }
    return nullptr;
}

std::optional<uint32_t> World::TakeFault(const char* call, const Mac* device, const uint16_t* addresses,
                                         size_t count) {
    std::optional<uint32_t> code;
    for (auto& fault : faults) {
        if (fault.spent || (fault.call != call && fault.call != "*")) continue;
        // A fault bound to a device or an address cannot match a call that carries none.
        if (fault.device && (device == nullptr || *fault.device != *device)) continue;
        if (fault.address) {
            bool named = false;
            for (size_t i = 0; i < count; ++i) named = named || addresses[i] == *fault.address;
            if (!named) continue;
        }
        // Every matching fault counts the call, so each one's nth stays its own.
        ++fault.seen;
        // With nth 3, the first two matching calls pass, the third fires and the fault is spent;
        // with nth 0 it fires each time. A fault that fires behind an earlier one is spent as
        // well, though its code is not returned.
        bool fires = fault.nth == 0 || fault.seen == fault.nth;
        if (fault.nth != 0 && fires) fault.spent = true;
        if (fires && !code) code = fault.code;
    }
    return code;
}

// Faults keep their seen counts and handles stay open; only the call and access counters start
// again.
void World::ResetRuntime() {
    callCounts.fill(0);
    callTotal = 0;
    for (auto& adapter : adapters) {
        for (auto& network : adapter.networks) {
            for (auto& device : network.devices) {
                device->accessCounts.clear();
                device->accessTotal = 0;
            }
        }
    }
}

std::mutex& WorldMutex() {
    static std::mutex mutex;
    return mutex;
}

World& TheWorld() {
    static World world;
    return world;
}

namespace {
struct CodeText {
    VAZRESULT code;
    const char* text;
};
constexpr CodeText kTexts[] = {
    {VAZ_OK, "The operation completed successfully"},
    {VAZ_S_MORE_DATA, "More entries are available than the list can hold"},
    {VAZ_S_DEFAULT_FEATURES, "Default features returned"},
    {VAZ_E_FAIL, "Unspecified failure"},
    {VAZ_E_INVALID_ARG, "Invalid argument"},
    {VAZ_E_NOT_INITIALIZED, "The library is not initialized"},
    {VAZ_E_INVALID_HANDLE, "Invalid handle"},
    {VAZ_E_NO_ADAPTER, "No such network adapter"},
    {VAZ_E_NO_NETWORK, "No such network"},
    {VAZ_E_NO_DEVICE, "The device is not on the network"},
    {VAZ_E_TIMEOUT, "The device did not answer in time"},
    {VAZ_E_BAD_REGISTER, "Invalid register address"},
    {VAZ_E_UNKNOWN_PRODUCT, "Unknown product"},
    {VAZ_E_BUFFER_TOO_SMALL, "The buffer is too small"},
    {VAZ_E_NOT_SUPPORTED, "The operation is not supported by the device"},
    {CV_E_DLL_NOT_LOADED, "CV_E_DLL_NOT_LOADED"},
    {CV_E_COMMAND_NOT_AVAILABLE, "CV_E_COMMAND_NOT_AVAILABLE"},
};
}  // namespace

const VAZWCHAR* ErrorText(VAZRESULT result) {
    // Texts never move once made: callers may keep the pointer.
    static std::mutex mutex;
    static std::map<VAZRESULT, std::u16string> texts;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = texts.find(result);
    if (found == texts.end()) {
        std::string text;
        for (const auto& entry : kTexts) {
            if (entry.code == result) text = entry.text;
        }
        if (text.empty()) {
            char buffer[40];
            std::snprintf(buffer, sizeof buffer, "Unknown error 0x%08X", result);
            text = buffer;
        }
        // Map nodes stay in place when others are added, and a stored text is not modified, so the
        // returned pointer remains valid. The lock covers both the lookup and the insertion.
        found = texts.emplace(result, Utf8ToUtf16(text)).first;
    }
    return reinterpret_cast<const VAZWCHAR*>(found->second.c_str());
}

}  // namespace vazsim
