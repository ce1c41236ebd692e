// Resource and control ids of the main window, and the names the code gives its lists and
// combos.
#pragma once

#include "update/ListColumns.h"

constexpr int IDD_FIRMWAREUPDATER_DIALOG = 102;
// Sharing the value of IDOK leads the button to OnOK, which is why OnCommand has no case for it.
constexpr int IDC_QUIT = 1;  // IDOK
constexpr int IDC_DEVICE_COMBO = 1004;
constexpr int IDC_PROGRAM_DEVICE = 1005;
constexpr int IDC_STATUS_LINE = 1006;
constexpr int IDC_VERIFY_DEVICE = 1007;
constexpr int IDC_LOAD = 1008;
constexpr int IDC_FILE_STATUS_LINE = 1009;
constexpr int IDC_UNUSED_COMBO = 1010;
constexpr int IDC_NETWORK_COMBO = 1019;
constexpr int IDC_ADAPTER_COMBO = 1020;
constexpr int IDC_DEVICE_LIST = 1024;
constexpr int IDC_FILE_LIST = 1025;
constexpr int IDC_HIDDEN_1034 = 1034;
constexpr int IDC_HIDDEN_1035 = 1035;
constexpr int IDC_HIDDEN_1036 = 1036;
constexpr int IDC_LOGO = 1038;
constexpr int IDC_PROGRAM_LOOP = 1039;
constexpr int IDC_PASS_COUNTER = 1053;

// Image resources, not controls: the template passes the icons and the logo as a control's
// resource argument.
constexpr int IDI_ADAPTER = 131;
constexpr int IDI_NETWORK = 135;
constexpr int IDI_DEVICE = 128;
constexpr int IDB_LOGO = 140;
constexpr int IDB_HEADER_CHECKBOXES = 137;

// Aliases of the control ids, so either name reaches the same control: kDeviceList and
// IDC_DEVICE_LIST are both 1024.
constexpr int kDeviceList = IDC_DEVICE_LIST;
constexpr int kFileList = IDC_FILE_LIST;
constexpr int kAdapterCombo = IDC_ADAPTER_COMBO;
constexpr int kNetworkCombo = IDC_NETWORK_COMBO;
constexpr int kDeviceCombo = IDC_DEVICE_COMBO;
