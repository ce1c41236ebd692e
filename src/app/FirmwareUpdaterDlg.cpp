#include "app/FirmwareUpdaterDlg.h"

#include "ui/MainDialogTemplate.h"

CFirmwareUpdaterDlg::CFirmwareUpdaterDlg(const UpdaterServices& services)
    : platform::CDialog(MainDialogTemplate(), services.dialog),
      Services(services),
      Clock(services.clock),
      Api(services.registry, services.loader),
      AdministratorCheck(services.security),
      ServiceControl(services.serviceManager) {
    // No file yet: the file identities start empty, not with a validation's "unparsed" values.
    for (FirmwareIdentity& identity : Firmware.Identity) {
        identity.DeviceMID = 0;
        identity.DevicePID = 0;
        identity.BuildNumber = 0;
        identity.FirmwareMID = 0;
    }
}

CFirmwareUpdaterDlg::~CFirmwareUpdaterDlg() {
    WaitForWorkers();
}
