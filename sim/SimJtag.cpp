/*
 * Turns writes to one device register into TCK cycles for a simulated JTAG part and hands the
 * sampled TDO bits back on later reads. A write clocks its whole word through the part at once, so
 * BUSY is just a countdown of reads and does not delay the part. The scenario builder makes the
 * port with its timing, rows and faults. The exported functions find the port by device address
 * and change its faults under the world's mutex.
 */
#include "SimJtag.h"

#include <cstring>
#include <mutex>

#include "SimJson.h"
#include "SimWorld.h"
#include "vaz_sim_jtag.h"

namespace vazsim {

namespace {

// Library addresses of the JTAG register: 0x88 on ZI-Vuvu, 0xB6 on ZA-100.
constexpr uint16_t kJtagRegisterZiVuvu = 0x08;
constexpr uint16_t kJtagRegisterZa100 = 0x36;
// Bit 15, just above the five 3-bit slots in bits 0-14.
constexpr uint16_t kPortStart = 0x8000;
// Bit 5, just above the TDO bits 0-4, so a finished word (at most 0x1F) cannot look busy.
constexpr uint16_t kPortBusy = 0x0020;

}  // namespace

namespace {

// The caller's clock while one is set (the tests' virtual time), else the process's own.
uint64_t WorldClockUs() {
    const World& world = TheWorld();
    // The world's time source counts milliseconds, the part microseconds.
    if (world.timeSource) return world.timeSource(world.timeContext) * 1000;
    return SteadyClockUs();
}

}  // namespace

JtagPortModel::JtagPortModel(uint16_t address, uint32_t idcode, uint32_t busyReads, JtagTiming timing)
    : address_(address), busyReads_(busyReads), part_(idcode, timing, WorldClockUs) {}

// With busyReads 2, the first two reads after a word give 0x0020 and the third gives its TDO bits.
uint16_t JtagPortModel::Read(Device& /*device*/, uint16_t /*address*/) {
    // Returns before the countdown, so the reads still owed remain when the fault is lifted.
    if (stuckBusy) return kPortBusy;
    if (busyLeft_ > 0) {
        --busyLeft_;
        return kPortBusy;  // no TDO while the word is still being clocked
    }
    return lastTdo_;
}

void JtagPortModel::Write(Device& device, uint16_t address, uint16_t value) {
    // The register keeps the written value even when the port refuses the word below.
    device.registers[address] = value;
    if (stuckBusy || busyLeft_ > 0) {
        ++protocolErrors_;  // the port takes no word while it clocks the last one
        return;
    }
    if ((value & kPortStart) == 0) {
        if (value != 0) ++protocolErrors_;  // slots without the start bit are never clocked
        return;
    }
    // Slots are filled from slot 0 up; a gap or an empty word is not a word the port clocks.
    int slots = 0;
    while (slots < 5 && (value >> (3 * slots + 2)) & 1) ++slots;
    // In slot k, bit 3k is TMS, 3k+1 is TDI and 3k+2 marks it used. 0x8024 has bits 2 and 5 set,
    // so two slots are clocked; 0x8020 leaves slot 0 unused and is refused.
    bool valid = slots > 0;
    // Above the last used slot, even a lone TMS or TDI bit spoils the word.
    for (int k = slots; k < 5; ++k)
        if ((value >> (3 * k)) & 7) valid = false;
    if (!valid) {
        ++protocolErrors_;
        return;
    }
    uint16_t tdo = 0;
    // Slot 0 is the earliest TCK cycle. Its TDO goes to bit 0, and bits of unused slots read 0.
    for (int k = 0; k < slots; ++k) {
        const bool tms = (value >> (3 * k)) & 1;
        const bool tdi = (value >> (3 * k + 1)) & 1;
        if (part_.Clock(tms, tdi)) tdo = static_cast<uint16_t>(tdo | (1u << k));
    }
    lastTdo_ = tdo;
    busyLeft_ = busyReads_;
}

std::vector<uint8_t>* JtagPortModel::Memory(const std::string& name) {
    if (name != "jtag") return nullptr;
    // Completes an erase or program whose time has passed, or the caller would see the old rows.
    part_.Settle();
    return &part_.Memory();
}

// Lifts the faults but leaves rows, error counts and outstanding busy reads as they are.
void JtagPortModel::ClearFaults() {
    stuckBusy = false;
    part_.stuckTdo = -1;
    part_.stuckBits.clear();
}

namespace {

using namespace scenario;

void JtagFaults(const nlohmann::json& object, const std::string& path, JtagPortModel& port) {
    if (object.contains("stuckBusy")) port.stuckBusy = Flag(object, "stuckBusy", path);
    if (object.contains("stuckTdo")) {
        // Set only when the key is present, since the fallback 0 would hold the line low.
        port.Part().stuckTdo = static_cast<int>(Field(object, "stuckTdo", path, 1, 0));
    }
    if (auto bits = object.find("stuckBits"); bits != object.end()) {
        if (!bits->is_array()) Fail(path + ".stuckBits", "must be a list");
        for (size_t i = 0; i < bits->size(); ++i) {
            const std::string itemPath = path + ".stuckBits[" + std::to_string(i) + "]";
            OnlyKeys((*bits)[i], itemPath, {"row", "bit"});
            const auto row = static_cast<uint32_t>(Field((*bits)[i], "row", itemPath, kJtagRows - 1, 0));
            const auto bit = static_cast<uint32_t>(Field((*bits)[i], "bit", itemPath, 63, 0));
            port.Part().stuckBits.insert({row, bit});
        }
    }
}

std::unique_ptr<DeviceModel> BuildJtag(const nlohmann::json& object, const std::string& path, Device& device,
                                       uint8_t technology) {
    OnlyKeys(object, path,
             {"register", "idcode", "busyReads", "eraseUs", "programUs", "rows", "stuckBusy", "stuckTdo",
              "stuckBits"});
    const uint16_t fallback = technology == 1 ? kJtagRegisterZiVuvu : kJtagRegisterZa100;
    const auto address = static_cast<uint16_t>(Field(object, "register", path, 0xFFFF, fallback));
    // Both models would answer the same address, so the scenario is refused.
    if (device.eeprom && device.eeprom->Owns(address))
        Fail(path, "the JTAG register is one of the EEPROM's registers; a device has one or the other there");
    const auto idcode = static_cast<uint32_t>(Field(object, "idcode", path, 0xFFFFFFFFu, 0x0CA5E0B5));
    // BYPASS captures a 0, so a leading 1 is how a host tells an IDCODE from a bypassed part.
    if ((idcode & 1) == 0) Fail(path + ".idcode", "must have bit 0 set (IEEE 1149.1)");
    const auto busyReads = static_cast<uint32_t>(Field(object, "busyReads", path, 0xFFFFFFFFu, 0));
    JtagTiming timing;
    // A missing time falls back to JtagTiming's own default.
    timing.eraseUs = static_cast<uint32_t>(Field(object, "eraseUs", path, 0xFFFFFFFFu, timing.eraseUs));
    timing.programUs = static_cast<uint32_t>(Field(object, "programUs", path, 0xFFFFFFFFu, timing.programUs));
    auto port = std::make_unique<JtagPortModel>(address, idcode, busyReads, timing);
    if (object.contains("rows")) {
        std::vector<uint8_t> rows = HexBytes(Text(object, "rows", path), path + ".rows");
        // 256 rows of 8 bytes; a partial image is refused, not padded.
        if (rows.size() != kJtagRows * kJtagRowBytes) Fail(path + ".rows", "must hold 2048 bytes");
        port->Part().Memory() = rows;
    }
    JtagFaults(object, path, *port);
    return port;
}

// Registered before the library's constructor loads the scenario named by VAZ_SIM_SCENARIO.
const ModelRegistration kRegistration __attribute__((init_priority(1000))) ("jtag", &BuildJtag);

// Runs fn on the device's port and passes on its result, or returns -1 with the last error set.
// The world's mutex is held during fn, so fn must not lock it again.
template <typename Fn>
int WithPort(const uint8_t* mac, Fn fn) {
    if (mac == nullptr) {
        SetLastError("no device address given");
        return -1;
    }
    Mac address{};
    std::memcpy(address.data(), mac, 6);
    std::lock_guard<std::mutex> lock(WorldMutex());
    Device* device = TheWorld().FindDevice(address);
    JtagPortModel* port = device ? FindModel<JtagPortModel>(*device) : nullptr;
    if (port == nullptr) {
        SetLastError("no device " + MacToText(address) + " with a JTAG port");
        return -1;
    }
    return fn(*port);
}

}  // namespace

}  // namespace vazsim

using vazsim::JtagPortModel;

VAZ_EXPORT int VazSimJtagSetStuckBusy(const uint8_t mac[6], int on) {
    return vazsim::WithPort(mac, [&](JtagPortModel& port) {
        port.stuckBusy = on != 0;
        return 0;
    });
}

VAZ_EXPORT int VazSimJtagSetStuckTdo(const uint8_t mac[6], int value) {
    return vazsim::WithPort(mac, [&](JtagPortModel& port) {
        // Negative releases the line, 0 holds it low and a positive value holds it high.
        port.Part().stuckTdo = value < 0 ? -1 : (value ? 1 : 0);
        return 0;
    });
}

VAZ_EXPORT int VazSimJtagSetStuckBit(const uint8_t mac[6], uint32_t row, uint32_t bit, int on) {
    if (row >= vazsim::kJtagRows || bit >= 64) {
        vazsim::SetLastError("row or bit out of range");
        return -1;
    }
    // The row itself does not change here; a stuck bit acts when the row is next programmed.
    return vazsim::WithPort(mac, [&](JtagPortModel& port) {
        if (on)
            port.Part().stuckBits.insert({row, bit});
        else
            port.Part().stuckBits.erase({row, bit});
        return 0;
    });
}

VAZ_EXPORT int32_t VazSimJtagConfigurations(const uint8_t mac[6]) {
    // Stays -1 when WithPort finds no port, because its own result is dropped.
    int32_t count = -1;
    vazsim::WithPort(mac, [&](JtagPortModel& port) {
        count = static_cast<int32_t>(port.Part().Configurations());
        return 0;
    });
    return count;
}
