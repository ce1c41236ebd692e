/*
 * Answers questions about products by searching constant tables, so supporting a product mostly
 * means adding a row. LookUpProduct finds the row for a product and firmware, and UartRegistersOf
 * takes such a row to choose the register set. The rescue label and file pairing queries scan the
 * same product table directly.
 */
#include "device/Products.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

using H = FlashHandshake;
using U = UartVariant;
using P = FlashPairing;

// Product 22 is the rescue mode of the product whose firmware it carries.
constexpr ProductInfo kProducts[] = {
    // product, firmware, restarts, rescue label, handshake, releases, UART, µC bits, file pairing
    {39, kAnyFirmware, true, nullptr, H::RequestOnly, false, U::Standard, false, P::None},
    {44, kAnyFirmware, true, nullptr, H::Full, true, U::Merlot, true, P::None},
    {45, kAnyFirmware, true, nullptr, H::Full, true, U::Merlot, true, P::None},
    {22, 29, true, "CV3090-LTX  RESCUE MODE", H::RequestOnly, false, U::Standard, false, P::Always},
    {22, 32, true, "MERLOT8  RESCUE MODE", H::Full, false, U::Standard, false, P::OnZa100},
    {22, 33, true, "MERLOT16  RESCUE MODE", H::Full, false, U::Standard, false, P::OnZa100},
};

// Lookups return this instead of null, so callers can read the fields without a check.
constexpr ProductInfo kUnknownProduct = {
    0, kAnyFirmware, false, nullptr, H::None, false, U::Standard, false, P::None,
};

// Matched by firmware alone, whatever the product.
constexpr uint16_t kBuildNumberFirmware[] = {2, 3, 28, 29, 30, 31, 32, 33};

struct UartLayout {
    Technology technology;
    UartVariant variant;
    UartRegisters registers;
};
constexpr UartLayout kUartLayouts[] = {
    {Technology::ZiVuvu, U::Standard, {0x09, 0x0A, 0x0B}},
    {Technology::ZiVuvu, U::Merlot, {0x09, 0x0A, 0x0B}},
    {Technology::Za100, U::Merlot, {0x4F, 0x4D, 0x4E}},
    {Technology::Za100, U::Standard, {0x33, 0x31, 0x32}},
};

}  // namespace

const ProductInfo& LookUpProduct(uint16_t productId, uint16_t firmwareId) {
    // The first match wins. Product 22 with firmware 32 gives the MERLOT8 row; with firmware 30 no
    // row fits and the unknown product is returned.
    for (const ProductInfo& p : kProducts)
        if (p.ProductId == productId && (p.FirmwareId == kAnyFirmware || p.FirmwareId == firmwareId))
            return p;
    return kUnknownProduct;
}

const char* RescueLabelOf(uint16_t productId, uint16_t firmwareId) {
    return LookUpProduct(productId, firmwareId).RescueLabel;
}

bool IsRescueLabel(const char* productName) {
    // Rows without a label are skipped before strcmp, which must not get a null pointer;
    // productName must not be null either.
    for (const ProductInfo& p : kProducts)
        if (p.RescueLabel && std::strcmp(p.RescueLabel, productName) == 0) return true;
    return false;
}

bool FileRequestsBothFlashes(uint16_t fileFirmwareId, FlashHandshake handshake, Technology device) {
    // Searched by the file's firmware, not by product. Rows for any firmware hold -1, which no
    // 16-bit number equals, so only rescue rows can match. Firmware 32 with the Full handshake
    // gives true for a ZA-100 device and false for a ZI-Vuvu one; with RequestOnly it matches no
    // row.
    for (const ProductInfo& p : kProducts)
        if (p.FirmwareId == fileFirmwareId && p.Handshake == handshake)
            return p.FilePairing == P::Always || (p.FilePairing == P::OnZa100 && device == Technology::Za100);
    return false;
}

bool ReportsBuildNumber(uint16_t firmwareId) {
    return std::find(std::begin(kBuildNumberFirmware), std::end(kBuildNumberFirmware), firmwareId) !=
           std::end(kBuildNumberFirmware);
}

UartRegisters UartRegistersOf(Technology technology, const ProductInfo& product) {
    for (const UartLayout& l : kUartLayouts)
        if (l.technology == technology && l.variant == product.Uart) return l.registers;
    // A pair without a row gets the ZI-Vuvu standard set.
    return kUartLayouts[0].registers;
}
