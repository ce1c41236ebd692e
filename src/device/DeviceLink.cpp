/*
 * Carries register access for one device to the library and hands each result to the error sink,
 * which ignores 0. ReadRegister and WriteRegister take register numbers and shift them down by
 * 0x80; Read, Write and MultiRead pass library addresses through unchanged, so the two forms must
 * not be mixed.
 */
#include "device/DeviceLink.h"

#include "platform/Text.h"

std::string ErrorBoxText(CDeviceApi& api, uint32_t result, const std::string& operationName) {
    return platform::Format(" %s - Error#0x%08lx : %s", operationName.c_str(),
                            static_cast<unsigned long>(result), api.VAZErrorStringW(result).c_str());
}

uint16_t CDeviceLink::ReadRegister(uint16_t reg) {
    // The library writes exactly two bytes; the rest of the word stays zero.
    uint32_t word = 0;
    // Register 0x83 becomes library address 0x03. The subtraction is unsigned, so a number below
    // 0x80 would wrap to a huge address.
    const VAZRESULT result =
        api_.VAZRead(connection_, &device_, 2, 0, static_cast<uint32_t>(reg) - 0x80, &word, 0, 0);
    errors_.ReportError(result, "VAZRead");
    return static_cast<uint16_t>(word & 0xFFFF);
}

uint32_t CDeviceLink::WriteRegister(uint16_t reg, uint16_t value) {
    const VAZRESULT result =
        api_.VAZWrite(connection_, &device_, 0, 2, 0, static_cast<uint32_t>(reg) - 0x80, value, 0);
    errors_.ReportError(result, "VAZWrite");
    return result;
}

VAZRESULT CDeviceLink::Read(uint16_t address, uint16_t* value) {
    // Read into a local first, so the caller's variable never shows bytes left by a failed call.
    uint16_t word = 0;
    const VAZRESULT result = api_.VAZRead(connection_, &device_, 2, 0, address, &word, 0, 0);
    errors_.ReportError(result, "VAZRead");
    *value = result == VAZ_OK ? word : 0;
    return result;
}

VAZRESULT CDeviceLink::Write(uint16_t address, uint16_t value) {
    const VAZRESULT result = api_.VAZWrite(connection_, &device_, 0, 2, 0, address, value, 0);
    errors_.ReportError(result, "VAZWrite");
    return result;
}

VAZRESULT CDeviceLink::MultiRead(uint32_t* count, void* records) {
    const VAZRESULT result =
        api_.VAZMultiRead(connection_, &device_, 2, 0, count, records, VAZ_MULTIREAD_RECORD_SIZE, 0);
    errors_.ReportError(result, "VAZMultiRead");
    return result;
}
