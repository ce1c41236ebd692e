// One device on one connection: the only place that reads and writes device registers. Register
// numbers from 0x80 up for ReadRegister/WriteRegister; library addresses for the direct calls
// that the JTAG and UART engines make. Every failed call goes to the error sink.
#pragma once

#include <cstdint>
#include <string>

#include "device/DeviceApi.h"
#include "device/DeviceTypes.h"
#include "vaz/vaz.h"

// Where a failed library call goes: " %s - Error#0x%08lx : %s" in an error box, and the abort
// flag of the run that made the call.
class IErrorSink {
public:
    virtual ~IErrorSink() = default;
    // result 0 is no failure and does nothing.
    virtual void ReportError(uint32_t result, const std::string& operationName) = 0;
};

// The box text of a failed call, with the library's text for the code.
std::string ErrorBoxText(CDeviceApi& api, uint32_t result, const std::string& operationName);

// Library address of a register number.
inline uint16_t LibraryAddress(uint16_t reg) {
    return static_cast<uint16_t>(reg - 0x80);
}

class CDeviceLink {
public:
    CDeviceLink(CDeviceApi& api, uint32_t connection, const MacAddress& device, IErrorSink& errors)
        : api_(api), connection_(connection), device_(device), errors_(errors) {}

    // Register number in, the low 16 bits of the value out (0 after a failure, reported as "VAZRead").
    uint16_t ReadRegister(uint16_t reg);
    // Returns the library result, reported as "VAZWrite".
    uint32_t WriteRegister(uint16_t reg, uint16_t value);

    // Direct calls by library address, reported as "VAZRead" / "VAZWrite"; *value is 0 after a
    // failed read.
    VAZRESULT Read(uint16_t address, uint16_t* value);
    VAZRESULT Write(uint16_t address, uint16_t value);
    // VAZMultiRead over count records of VAZ_MULTIREAD_RECORD_SIZE bytes; reported as "VAZMultiRead".
    VAZRESULT MultiRead(uint32_t* count, void* records);

    void ReportError(uint32_t result, const std::string& operationName) {
        errors_.ReportError(result, operationName);
    }

    CDeviceApi& Api() { return api_; }
    uint32_t Connection() const { return connection_; }
    const MacAddress& Address() const { return device_; }

private:
    CDeviceApi& api_;
    uint32_t connection_;
    MacAddress device_;
    IErrorSink& errors_;
};
