// Built with the engines layer's include tree: the window is above it and must not be found.
#include "app/FirmwareUpdaterDlg.h"
