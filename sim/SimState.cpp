#include "SimState.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "SimFile.h"
#include "SimPortable.h"

namespace vazsim::state {

namespace {

std::string DeviceFolder(const std::string& root, const Mac& mac) {
    std::string name = MacToText(mac);
    for (char& c : name)
        if (c == '.') c = '-';
    return root + "/" + name;
}

// Memory names become file names: nothing that could leave the device's folder.
bool SafeName(const std::string& name) {
    if (name.empty() || name == "registers") return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    return true;
}

// Success is judged by the error code, since create_directory also returns false for a folder that
// already exists. Only the last level is made, so the parent must exist. errno is set for the
// callers' messages.
bool MakeFolder(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directory(path, error);
    if (error) errno = error.value();
    return !error;
}

// Written beside the target and renamed over it, so a reader never sees half a file.
bool WriteAtomically(const std::string& path, const void* data, size_t size) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        // Closed explicitly so that a failure while flushing shows up before the rename; otherwise
        // a truncated file could replace a good one.
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    // Replaces the target in one step on Windows too, where std::rename would refuse.
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        errno = error.value();
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// Every register of the file, one "0xAAAA 0xVVVV" line each.
constexpr uint64_t kMaxRegistersBytes = 65536 * 14;

void Report(const std::string& text) {
    std::fprintf(stderr, "libvaz-sim: %s\n", text.c_str());
}

void SaveRegisters(const std::string& folder, Device& device) {
    std::string text;
    char line[24];
    for (const auto& [address, value] : device.registers) {
        // Each line takes 14 bytes with its newline, which is the figure the size limit for
        // reading the file back is built on.
        std::snprintf(line, sizeof line, "0x%04X 0x%04X\n", address, value);
        text += line;
    }
    if (!WriteAtomically(folder + "/registers", text.data(), text.size()))
        Report("cannot write " + folder + "/registers: " + std::strerror(errno));
    device.keptRegisters = device.registers;
}

// FNV-1a: tells whether a memory changed since it was kept.
uint64_t Hash(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
    return hash;
}

// Sets the baseline after loading, so that SaveAll writes only memories whose content has changed
// since.
void KeepHashes(Device& device) {
    for (const std::string& name : device.MemoryNames())
        if (std::vector<uint8_t>* memory = device.Memory(name)) device.keptHashes[name] = Hash(*memory);
}

// onlyChanged: write only the memories whose content differs from what was kept.
void SaveMemories(const std::string& folder, Device& device, bool onlyChanged = false) {
    for (const std::string& name : device.MemoryNames()) {
        std::vector<uint8_t>* memory = device.Memory(name);
        if (!memory || !SafeName(name)) continue;
        const uint64_t hash = Hash(*memory);
        if (onlyChanged && device.keptHashes.count(name) && device.keptHashes[name] == hash) continue;
        if (!MakeFolder(folder)) return;
        device.keptHashes[name] = hash;
        if (WriteAtomically(folder + "/" + name + ".bin", memory->data(), memory->size()))
            device.keptFiles.insert(name);
        else
            Report("cannot write " + folder + "/" + name + ".bin: " + std::strerror(errno));
    }
    device.keptChanges = device.CompletedChanges();
}

// Just the bytes the changes wrote, each range in one write into the kept file: a process killed
// at any moment leaves the range as it was or as it is, never half of it. False when a memory
// has no whole file to write into yet, or a write failed: the caller writes the memories whole.
bool SaveRanges(const std::string& folder, Device& device, const std::vector<MemoryRange>& ranges) {
    for (const MemoryRange& range : ranges) {
        std::vector<uint8_t>* memory = device.Memory(range.memory);
        if (!memory || !SafeName(range.memory) || device.keptFiles.count(range.memory) == 0 ||
            range.offset > memory->size() || range.length > memory->size() - range.offset)
            return false;
        // Only the kept file itself, whole: anything else there is written anew by the caller.
        const std::string path = folder + "/" + range.memory + ".bin";
        std::error_code error;
        const std::filesystem::file_status kept = std::filesystem::symlink_status(path, error);
        if (error || !std::filesystem::is_regular_file(kept) ||
            std::filesystem::file_size(path, error) != memory->size() || error)
            return false;
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        if (!file) return false;
        file.seekp(range.offset);
        file.write(reinterpret_cast<const char*>(memory->data() + range.offset), range.length);
        file.flush();
        if (!file) return false;
        // The whole content is compared again at exit.
        device.keptHashes.erase(range.memory);
    }
    device.keptChanges = device.CompletedChanges();
    return true;
}

// A kept file of at most maxBytes; true with *exists false when there is none.
bool ReadKeptFile(const std::string& path, uint64_t maxBytes, std::string* content, bool* exists,
                  std::string* error) {
    bool missing = false;
    *exists = ReadRegularFile(path, maxBytes, content, error, &missing);
    // An absent file counts as success, since a device may have no kept state yet; any other
    // failure to read is an error.
    return *exists || missing;
}

bool LoadDevice(const std::string& folder, Device& device, std::string* error) {
    bool exists = false;
    std::string content;
    const std::string afresh = " (remove the file to start that memory afresh)";
    for (const std::string& name : device.MemoryNames()) {
        std::vector<uint8_t>* memory = device.Memory(name);
        if (!memory || !SafeName(name)) continue;
        const std::string path = folder + "/" + name + ".bin";
        if (!ReadKeptFile(path, memory->size(), &content, &exists, error)) {
            *error += afresh;
            return false;
        }
        if (!exists) {
            device.keptFiles.erase(name);
            continue;
        }
        if (content.size() != memory->size()) {
            *error = path + " holds " + std::to_string(content.size()) + " bytes, the scenario's memory " +
                     std::to_string(memory->size()) + afresh;
            return false;
        }
        std::memcpy(memory->data(), content.data(), content.size());
        device.keptFiles.insert(name);
    }
    const std::string path = folder + "/registers";
    if (!ReadKeptFile(path, kMaxRegistersBytes, &content, &exists, error)) return false;
    if (exists) {
        std::map<uint16_t, uint16_t> registers;
        std::istringstream lines(content);
        std::string line;
        int number = 0;
        while (std::getline(lines, line)) {
            ++number;
            unsigned address = 0, value = 0;
            char tail = 0;
            if (std::sscanf(line.c_str(), "%x %x %c", &address, &value, &tail) != 2 || address > 0xFFFF ||
                value > 0xFFFF) {
                *error = path + ":" + std::to_string(number) + ": \"ADDRESS VALUE\" in hexadecimal expected";
                return false;
            }
            registers[static_cast<uint16_t>(address)] = static_cast<uint16_t>(value);
        }
        device.registers = std::move(registers);
    }
    device.keptRegisters = device.registers;
    device.keptChanges = device.CompletedChanges();
    device.registersChanged = false;
    KeepHashes(device);
    return true;
}

template <typename Fn>
void ForEachDevice(World& world, Fn fn) {
    for (auto& adapter : world.adapters)
        for (auto& network : adapter.networks)
            for (auto& device : network.devices) fn(*device);
}

// Parts that do not count their changes, and registers, reach the folder when the process ends.
void SaveAtExit() {
    // Only tries the lock: a thread that still holds it at exit could block the process for good,
    // so in that case this last save is skipped.
    std::unique_lock<std::mutex> lock(WorldMutex(), std::try_to_lock);
    if (lock.owns_lock()) SaveAll(TheWorld());
}

}  // namespace

const std::string& Folder() {
    // The variable is read once, at first use, and later changes to it have no effect. Unset or
    // withheld by secure_getenv, it gives an empty name, which turns the keeping of state off.
    static const std::string folder = [] {
        const char* value = secure_getenv("VAZ_SIM_STATE");
        return std::string(value ? value : "");
    }();
    return folder;
}

bool Load(World& world, std::string* error) {
    const std::string& root = Folder();
    if (root.empty()) {
        world.stateLoaded = true;
        return true;
    }
    if (!MakeFolder(root)) {
        *error = "cannot make the state folder " + root + ": " + std::strerror(errno);
        return false;
    }
    // A static, so the exit handler is registered once per process however often a world is
    // loaded.
    static const bool registered = std::atexit(SaveAtExit) == 0;
    (void)registered;
    bool ok = true;
    ForEachDevice(world, [&](Device& device) {
        // After the first failure the remaining devices are skipped, which keeps that device's
        // message in *error. Devices loaded before it keep their restored content.
        if (ok) ok = LoadDevice(DeviceFolder(root, device.mac), device, error);
    });
    // A kept state that was refused is never written over with the scenario's.
    world.stateLoaded = ok;
    return ok;
}

void AfterAccess(World& world, Device& device) {
    const std::string& root = Folder();
    if (root.empty() || !world.stateLoaded) return;
    const bool memories = device.CompletedChanges() != device.keptChanges;
    if (!memories && !device.registersChanged) return;
    const std::string folder = DeviceFolder(root, device.mac);
    if (!MakeFolder(folder)) {
        Report("cannot make " + folder + ": " + std::strerror(errno));
        return;
    }
    if (memories) {
        const std::vector<MemoryRange> ranges = device.TakeChangedRanges();
        if (ranges.empty() || !SaveRanges(folder, device, ranges)) SaveMemories(folder, device);
    }
    if (device.registersChanged || device.registers != device.keptRegisters) SaveRegisters(folder, device);
    device.registersChanged = false;
}

void SaveAll(World& world) {
    const std::string& root = Folder();
    // A world never initialised has not taken the kept state: writing it would lose that state.
    if (root.empty() || !world.stateLoaded) return;
    ForEachDevice(world, [&](Device& device) {
        const std::string folder = DeviceFolder(root, device.mac);
        // Parts that do not count their changes are caught here by their content.
        SaveMemories(folder, device, true);
        // The comparison comes first, so the folder is not made for a device whose registers are
        // unchanged.
        if (device.registers != device.keptRegisters && MakeFolder(folder)) SaveRegisters(folder, device);
        device.registersChanged = false;
    });
}

}  // namespace vazsim::state
