/*
 * Describes the main window as data: its size, font and title, and a list of controls with their
 * ids, positions and styles. The description is built on the first call and the same object is
 * returned afterwards. Controls that other code has to find carry an id from Resource.h, while
 * labels, icons and lines share kNoControlId and cannot be told apart by id.
 */
#include "ui/MainDialogTemplate.h"

#include "ui/Resource.h"

using namespace platform;

// The static local is initialised once, even if two threads make the first call together, and the
// returned reference stays valid until the program ends.
const DialogTemplate& MainDialogTemplate() {
    static const DialogTemplate t = [] {
        DialogTemplate d;
        d.id = IDD_FIRMWAREUPDATER_DIALOG;
        d.width = 660;
        d.height = 246;
        d.fontName = "MS Sans Serif";
        d.fontPoints = 8;
        d.title = "CV Firmware Updater";
        const unsigned V = kStyleVisible;
        // Controls are appended in call order. The resource argument matters only for the icons
        // and the logo bitmap; the other controls leave it 0.
        auto add = [&d](int id, ControlKind kind, const char* text, int x, int y, int w, int h,
                        unsigned style, int resource = 0) {
            d.controls.push_back(ControlTemplate{id, kind, text, x, y, w, h, style, resource});
        };
        // As in Win32 dialog templates, a combo's height includes its dropped-down list: 25 + 62
        // reaches y 87, well past the top of the device list at 55.
        add(IDC_ADAPTER_COMBO, ControlKind::ComboBox, "", 50, 25, 565, 62, V | kStyleVScroll | kStyleTabStop);
        add(kNoControlId, ControlKind::Icon, "", 20, 20, 20, 20, V, IDI_ADAPTER);
        add(kNoControlId, ControlKind::Icon, "", 20, 60, 21, 20, V, IDI_NETWORK);
        add(kNoControlId, ControlKind::Icon, "", 20, 103, 21, 20, V, IDI_DEVICE);
        add(IDC_NETWORK_COMBO, ControlKind::ComboBox, "", 50, 65, 80, 66, V | kStyleVScroll);
        add(IDC_DEVICE_COMBO, ControlKind::ComboBox, "", 50, 109, 80, 64, V | kStyleVScroll);
        add(kNoControlId, ControlKind::Static, "Network", 52, 53, 63, 8, V | kStyleCentred);
        add(kNoControlId, ControlKind::Static, "Target Device", 52, 96, 63, 8, V | kStyleCentred);
        add(IDC_UNUSED_COMBO, ControlKind::ComboBox, "", 20, 128, 111, 62, kStyleNone);
        add(kNoControlId, ControlKind::Static, "NIC Adapter", 212, 14, 75, 8, V | kStyleCentred);
        add(kNoControlId, ControlKind::GroupBox, "Target Selector", 7, 5, 646, 210, V);
        add(IDC_STATUS_LINE, ControlKind::Static, "Available Target Device(s)", 138, 45, 515, 10,
            V | kStyleCentred | kStyleSunken);
        add(IDC_DEVICE_LIST, ControlKind::ListView, "", 139, 55, 510, 90, V | kStyleBorder);
        add(IDC_FILE_STATUS_LINE, ControlKind::Static, " ...", 142, 145, 505, 10,
            V | kStyleCentred | kStyleSunken);
        add(IDC_FILE_LIST, ControlKind::ListView, "", 139, 155, 510, 45, V | kStyleBorder);
        add(IDC_PROGRAM_DEVICE, ControlKind::PushButton, "Program Device", 20, 167, 110, 17,
            V | kStyleTabStop);
        add(IDC_VERIFY_DEVICE, ControlKind::PushButton, "Verify Device", 20, 189, 110, 18, V | kStyleTabStop);
        add(IDC_LOGO, ControlKind::Bitmap, "", 21, 219, 68, 19, V, IDB_LOGO);
        // The id equals IDOK and this is the default button, so Enter has the same effect as a
        // click.
        add(IDC_QUIT, ControlKind::DefaultButton, "Quit", 570, 219, 80, 20, V | kStyleTabStop);
        add(IDC_LOAD, ControlKind::PushButton, "Load", 21, 146, 108, 17, V | kStyleTabStop);
        // These two lines, one unit wide, join the icons on the left: the first starts at y 40,
        // where the adapter icon ends (20 + 20), and runs to 59, just above the network icon at
        // 60.
        add(kNoControlId, ControlKind::WhiteRect, "", 30, 40, 1, 19, V);
        add(kNoControlId, ControlKind::WhiteRect, "", 30, 82, 1, 25, V);
        add(IDC_HIDDEN_1034, ControlKind::Static, "0", 120, 53, 15, 8, kStyleNone);
        add(IDC_HIDDEN_1035, ControlKind::Static, "0", 120, 96, 15, 8, kStyleNone);
        add(IDC_HIDDEN_1036, ControlKind::Static, "0", 292, 14, 15, 8, kStyleNone);
        // The loop button and its pass counter have no kStyleVisible, so the window opens with
        // both hidden.
        add(IDC_PROGRAM_LOOP, ControlKind::PushButton, "Program Device Loop", 140, 219, 110, 20, kStyleNone);
        add(IDC_PASS_COUNTER, ControlKind::Edit, "", 263, 223, 58, 12,
            kStyleCentred | kStyleReadOnly | kStyleBorder);
        return d;
    }();
    return t;
}
