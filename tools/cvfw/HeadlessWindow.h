// The window's state and members for a command that neither stops the resident service nor
// shows the program's version: the real registry, library loading and security, and every box
// printed on standard error.
#pragma once

#include <cstdio>

#include "app/FirmwareUpdaterDlg.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "platform/Service.h"
#include "platform/System.h"
#include "platform/VersionResource.h"
#include "platform/dialog/HeadlessBackend.h"

class HeadlessWindow {
public:
    HeadlessWindow() {
        dialog_.onBox = [](const platform::ShownBox& box) {
            std::fprintf(stderr, "%s\n", box.text.c_str());
            std::fflush(stderr);
        };
    }
    HeadlessWindow(const HeadlessWindow&) = delete;
    HeadlessWindow& operator=(const HeadlessWindow&) = delete;

    CFirmwareUpdaterDlg& Dlg() { return dlg_; }

private:
    platform::RealClock clock_;
    platform::SystemRegistry registry_;
    platform::SystemLibraryLoader loader_;
    platform::SystemSecurity security_;
    platform::NoServiceManager serviceManager_;
    platform::NoVersionResource versionResource_;
    platform::HeadlessBackend dialog_;
    // Last: it keeps references to the services above.
    CFirmwareUpdaterDlg dlg_{
        UpdaterServices{clock_, registry_, loader_, security_, serviceManager_, versionResource_, dialog_}};
};
