#include "update/DeviceRestart.h"

#include "device/InterfaceRegisters.h"

namespace {

constexpr uint16_t kRestartBit = 0x10;

}  // namespace

bool RestartDevice(CDeviceLink& link, uint16_t technology, bool xlxFile, const DeviceIdentification& listed,
                   const std::atomic<uint32_t>& abort) {
    const DeviceIdentification found = IdentifyDevice(link, technology, xlxFile, listed);
    if (abort.load() != 0) return false;
    const uint16_t control = DeviceControlRegister(TechnologyOf(found.Identity.Technology));
    const uint16_t value = link.ReadRegister(control);
    if (abort.load() != 0) return false;  // never write back a value that was not read
    link.WriteRegister(control, static_cast<uint16_t>(value | kRestartBit));
    return abort.load() == 0;
}
