/*
 * Finds the table row for a technology and file kind and copies its register numbers into the
 * caller's structure. A 0 in the row leaves the caller's number alone, and so does a pair without
 * a row.
 */
#include "device/InterfaceRegisters.h"

namespace {

// 0: not used by the layout.
struct RegisterLayout {
    Technology technology;
    FileKind file;
    // Filled by position, so the table rows depend on the order in which InterfaceRegisters
    // declares its fields.
    InterfaceRegisters registers;
};

// Fields: EEPROM data, address high, address low, command/status; JTAG; flash control, data,
// address, command.
constexpr RegisterLayout kLayouts[] = {
    {Technology::ZiVuvu, FileKind::Xlx, {0x83, 0x84, 0x85, 0x82, 0x88, 0x82, 0x83, 0x84, 0x85}},
    {Technology::ZiVuvu, FileKind::Rbt, {0, 0, 0, 0, 0, 0x82, 0x83, 0x84, 0x85}},
    {Technology::Za100, FileKind::Xlx, {0xB8, 0xB9, 0xBA, 0xB7, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA}},
    {Technology::Za100, FileKind::Rbt, {0xB7, 0xB8, 0xB9, 0xB6, 0, 0xB7, 0xB8, 0xB9, 0xBA}},
};

// After a ZI-Vuvu Xlx layout set Jtag to 0x88, assigning the Rbt layout, whose entry is 0, leaves
// 0x88 in place.
void Assign(uint8_t& target, uint8_t value) {
    if (value != 0) target = value;
}

}  // namespace

void AssignInterfaceRegisters(Technology technology, FileKind file, InterfaceRegisters& r) {
    for (const RegisterLayout& layout : kLayouts) {
        if (layout.technology != technology || layout.file != file) continue;
        const InterfaceRegisters& l = layout.registers;
        Assign(r.EepromData, l.EepromData);
        Assign(r.EepromAddressHigh, l.EepromAddressHigh);
        Assign(r.EepromAddressLow, l.EepromAddressLow);
        Assign(r.EepromCommand, l.EepromCommand);
        Assign(r.Jtag, l.Jtag);
        Assign(r.FlashControl, l.FlashControl);
        Assign(r.FlashData, l.FlashData);
        Assign(r.FlashAddress, l.FlashAddress);
        Assign(r.FlashCommand, l.FlashCommand);
        // Each pair has one row, so the search can end here.
        return;
    }
}
