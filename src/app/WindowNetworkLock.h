// The window's runs hold the lock of their network as cvfw's do (platform/NetworkLock.h), so that
// a window and a command line never write one network at once. Only the shipped programs lock:
// the suites' windows share their simulated networks' names.
#pragma once

#include "platform/NetworkLock.h"
#include "update/RunRequest.h"

class CFirmwareUpdaterDlg;

void LockWindowRuns(bool on);

// Takes the lock of the window's current network into lock; false, after an error box naming
// the run that holds it, when the run must not start.
bool LockWindowNetwork(CFirmwareUpdaterDlg& dlg, IRunHost& host, platform::NetworkLock& lock);
