// What the updater knows about each product, one row per product (and firmware, where the
// firmware decides), so that product knowledge lives in one table.
#pragma once

#include <cstdint>

#include "device/Technology.h"

// How the configuration flash is handed between the device and the updater.
enum class FlashHandshake { None, RequestOnly, Full };

// Whether a firmware file asks for flash 2's bit along with flash 1's when it requests flash 1,
// in the handshake of its row: always, or only from a ZA-100 device.
enum class FlashPairing { None, Always, OnZa100 };

// Which UART register addresses a ZA-100 device has (ZI-Vuvu devices all share one set).
enum class UartVariant { Standard, Merlot };

struct ProductInfo {
    uint16_t ProductId;
    int FirmwareId;           // kAnyFirmware: the row holds for every firmware of the product
    bool RestartsOnRequest;   // restarted through the device control register after an update
    const char* RescueLabel;  // the name of the device in rescue mode; null when none
    FlashHandshake Handshake;
    bool ReleasesFlash;  // hands the flash back after its verification
    UartVariant Uart;
    bool MicroControllerBits;  // bit 7 set and bit 6 cleared before the micro-controller starts
    FlashPairing FilePairing;  // what a file of this row's firmware asks for (a rescue row's)
};

constexpr int kAnyFirmware = -1;

// The row of a product and firmware; a row with nothing set for products the table lacks.
const ProductInfo& LookUpProduct(uint16_t productId, uint16_t firmwareId);

// The rescue label of a device in rescue mode, or null.
const char* RescueLabelOf(uint16_t productId, uint16_t firmwareId);
// True for the product names that RescueLabelOf gives.
bool IsRescueLabel(const char* productName);

// True when a file of the firmware asks for both flashes in a request of the handshake made to a
// device of the technology.
bool FileRequestsBothFlashes(uint16_t fileFirmwareId, FlashHandshake handshake, Technology device);

// Firmware that reports its build number and micro-controller version in the device control
// register.
bool ReportsBuildNumber(uint16_t firmwareId);

// The device's UART registers as library addresses.
struct UartRegisters {
    uint16_t Setup;
    uint16_t Receive;
    uint16_t TransmitStatus;
};
UartRegisters UartRegistersOf(Technology technology, const ProductInfo& product);
