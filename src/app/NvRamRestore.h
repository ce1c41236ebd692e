// Putting a saved NvRam copy back into its device, without a firmware file: the recovery of a
// device's settings after an update that went wrong.
#pragma once

#include <string>

#include "engines/NvRamFile.h"

class CFirmwareUpdaterDlg;

// Finds the copy's device on every adapter and network of the brought-up window (startup checks
// and lists done), writes the copy into the NvRam pages of the device's own layout (the product
// and memory tables say where, not the copy) and reads them back. True when the device holds the
// copy; false with the reason. A copy whose base, pages or registers differ from the device's,
// or a device without such an EEPROM, is refused before anything is written.
bool RestoreSavedNvRam(CFirmwareUpdaterDlg& dlg, const engines::NvRamFileContents& copy, std::string* error);
