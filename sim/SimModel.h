// A device part behind some of a device's registers (configuration-flash bridge, JTAG port,
// UART with its micro-controller, ...). Each model lives in its own files and registers the
// scenario key of a device that builds it; the device routes register accesses to the model
// that owns the address.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace vazsim {

struct Device;

// Bytes of a named memory that a completed change wrote.
struct MemoryRange {
    std::string memory;
    uint32_t offset = 0;
    uint32_t length = 0;
};

class DeviceModel {
public:
    virtual ~DeviceModel() = default;

    // True for the library addresses this model answers.
    virtual bool Owns(uint16_t address) const = 0;
    // Accesses as the network makes them (one per VAZRead / VAZWrite / VAZMultiRead record).
    virtual uint16_t Read(Device& device, uint16_t address) = 0;
    virtual void Write(Device& device, uint16_t address, uint16_t value) = 0;
    // A write to a register no model owns (the device control register, say), after it took
    // effect in the register file.
    virtual void Observe(Device& /*device*/, uint16_t /*address*/, uint16_t /*value*/) {}
    // A read of a register no model owns, before the register file answers it (a handshake bit
    // the device sets after some polls, say).
    virtual void ObserveRead(Device& /*device*/, uint16_t /*address*/) {}

    // A memory the control interface reads and writes by name ("flash1", "jtag", "lpc", ...);
    // null when the model has no memory of that name.
    virtual std::vector<uint8_t>* Memory(const std::string& /*name*/) { return nullptr; }
    // The names Memory() answers, so that VAZ_SIM_STATE keeps them between processes.
    virtual std::vector<std::string> MemoryNames() const { return {}; }
    // Changes completed so far (a page programmed, a sector erased, a copy made); the kept state
    // is written back whenever it moves. A part that does not count is written back at exit.
    virtual uint64_t CompletedChanges() const { return 0; }
    // What the changes completed since the last call wrote, so that the kept state can write just
    // those bytes; empty when the part does not tell (its memories are then written whole).
    virtual std::vector<MemoryRange> TakeChangedRanges() { return {}; }
    // Accesses the part's protocol forbids, counted since the scenario loaded.
    virtual uint32_t ProtocolErrors() const { return 0; }
    // Removes the faults set from the scenario or the control interface.
    virtual void ClearFaults() {}
};

// Builds a model from the device's scenario object under key; throws scenario::ScenarioError.
using ModelBuilder = std::unique_ptr<DeviceModel> (*)(const nlohmann::json& object, const std::string& path,
                                                      Device& device, uint8_t technology);

// Registered model builders by device scenario key.
std::map<std::string, ModelBuilder>& ModelBuilders();

// A static object of this type in a model's file registers its builder.
struct ModelRegistration {
    ModelRegistration(const char* key, ModelBuilder builder) { ModelBuilders()[key] = builder; }
};

// The device's first model of type T, or null.
template <typename T>
T* FindModel(Device& device);

}  // namespace vazsim
