// Main window: initialisation, selection handlers, Quit and Escape.
#include "app/FirmwareUpdaterDlg.h"
#include "ui/Resource.h"

bool CFirmwareUpdaterDlg::OnInitDialog() { return platform::CDialog::OnInitDialog(); }

void CFirmwareUpdaterDlg::OnOK() { EndDialog(platform::IDOK); }

void CFirmwareUpdaterDlg::OnCancel() { EndDialog(platform::IDCANCEL); }

void CFirmwareUpdaterDlg::OnCommand(int, int) {}
