// Putting a saved NvRam copy back into its device, without a firmware file: the recovery of a
// device's settings after an update that went wrong.
#pragma once

#include <string>

#include "engines/NvRamFile.h"

class CFirmwareUpdaterDlg;

// Finds the copy's device on every adapter and network of the brought-up window (startup checks
// and lists done), writes the copy into its NvRam pages and reads them back. True when the
// device holds the copy; false with the reason.
bool RestoreSavedNvRam(CFirmwareUpdaterDlg& dlg, const engines::NvRamFileContents& copy, std::string* error);
