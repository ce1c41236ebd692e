#pragma once

#include "platform/dialog/DialogTemplate.h"

// Dialog template 102, the main window.
const platform::DialogTemplate& MainDialogTemplate();
