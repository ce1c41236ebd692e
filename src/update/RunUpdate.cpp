// The program and verify runs.
#include "app/FirmwareUpdaterDlg.h"

bool CFirmwareUpdaterDlg::IsRunActive() const {
    return (Run.ProgramThread && Run.ProgramThread->IsRunning()) ||
           (Run.VerifyThread && Run.VerifyThread->IsRunning());
}

void CFirmwareUpdaterDlg::WaitForWorkers() {
    if (Run.ProgramThread) Run.ProgramThread->Join();
    if (Run.VerifyThread) Run.VerifyThread->Join();
}
