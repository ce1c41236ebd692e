#include "app/FirmwareUpdaterDlg.h"

#include "ui/MainDialogTemplate.h"

CFirmwareUpdaterDlg::CFirmwareUpdaterDlg(const UpdaterServices& services)
    : platform::CDialog(MainDialogTemplate(), services.dialog),
      Services(services),
      Clock(services.clock),
      Api(services.registry, services.loader),
      AdministratorCheck(services.security),
      ServiceControl(services.serviceManager) {}

CFirmwareUpdaterDlg::~CFirmwareUpdaterDlg() { WaitForWorkers(); }
