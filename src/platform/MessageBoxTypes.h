// Message box types and answers, apart from the dialog layer so that code below the window can
// ask for a box through its feedback interface.
#pragma once

namespace platform {

// Message box types and answers, with the values of the Windows API.
enum MessageBoxType : unsigned {
    MB_OK = 0x00,
    MB_OKCANCEL = 0x01,
    MB_YESNO = 0x04,
    MB_ICONERROR = 0x10,  // stop sign
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_BUTTONS_MASK = 0x0F,
    MB_ICON_MASK = 0xF0
};
enum DialogResult : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

}  // namespace platform
