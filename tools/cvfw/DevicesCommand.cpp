// cvfw devices: what is on the networks, as the window's device list would show it, without
// the window.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Commands.h"
#include "app/FirmwareUpdaterDlg.h"
#include "platform/Clock.h"
#include "platform/Library.h"
#include "platform/Registry.h"
#include "platform/Security.h"
#include "platform/Service.h"
#include "platform/System.h"
#include "platform/VersionResource.h"
#include "platform/dialog/HeadlessBackend.h"

namespace {

void Usage() {
    std::fprintf(stderr, "usage: cvfw devices [--adapter N] [--network N]\n");
}

// A whole non-negative decimal number.
bool ParseIndex(const char* text, int* index) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > 0x7FFFFFFF) return false;
    *index = static_cast<int>(value);
    return true;
}

std::vector<std::string> ComboTexts(CFirmwareUpdaterDlg& dlg, int combo) {
    std::vector<std::string> texts;
    dlg.Ui([&] {
        if (const platform::ControlModel* c = dlg.GetDlgItem(combo))
            for (const platform::ComboItem& item : c->items) texts.push_back(item.text);
    });
    return texts;
}

void PrintDeviceRows(CFirmwareUpdaterDlg& dlg) {
    std::string out;
    dlg.Ui([&] {
        const platform::ListCtrlModel* list = dlg.GetList(kDeviceList);
        if (!list) return;
        for (int row = 0; row < list->RowCount(); ++row) {
            for (int column = 0; column < list->ColumnCount(); ++column)
                out += list->GetCellText(row, column) + "\t";
            out += list->IsRowEnabled(row) ? "enabled\n" : "disabled\n";
        }
    });
    std::fputs(out.c_str(), stdout);
}

}  // namespace

int RunDevicesCommand(int argc, char** argv) {
    int onlyAdapter = -1;
    int onlyNetwork = -1;
    for (int i = 1; i < argc; ++i) {
        int* target = nullptr;
        if (std::strcmp(argv[i], "--adapter") == 0)
            target = &onlyAdapter;
        else if (std::strcmp(argv[i], "--network") == 0)
            target = &onlyNetwork;
        if (target == nullptr || *target >= 0 || i + 1 >= argc || !ParseIndex(argv[i + 1], target)) {
            Usage();
            return 2;
        }
        ++i;
    }

    platform::RealClock clock;
    platform::SystemRegistry registry;
    platform::SystemLibraryLoader loader;
    platform::SystemSecurity security;
    platform::NoServiceManager serviceManager;
    platform::NoVersionResource versionResource;
    platform::HeadlessBackend dialog;
    dialog.onBox = [](const platform::ShownBox& box) {
        std::fprintf(stderr, "%s\n", box.text.c_str());
        std::fflush(stderr);
    };
    CFirmwareUpdaterDlg dlg(
        UpdaterServices{clock, registry, loader, security, serviceManager, versionResource, dialog});

    if (dlg.CheckStartupRequirements() != 1) return 1;
    dlg.SetUpLists();

    dlg.EnumerateAdapters();
    const std::vector<std::string> adapters = ComboTexts(dlg, kAdapterCombo);
    if (onlyAdapter >= static_cast<int>(adapters.size())) {
        std::fprintf(stderr, "cvfw devices: there is no adapter %d\n", onlyAdapter);
        return 1;
    }
    bool missingNetwork = false;
    for (int a = 0; a < static_cast<int>(adapters.size()); ++a) {
        if (onlyAdapter >= 0 && a != onlyAdapter) continue;
        std::printf("# adapter %d %s\n", a, adapters[static_cast<size_t>(a)].c_str());
        std::fflush(stdout);
        // The listing opened the first adapter already.
        if (a != 0) {
            dlg.SelectComboItem(kAdapterCombo, a);
            dlg.OpenSelectedAdapter();
        }
        dlg.EnumerateNetworks(true);
        const std::vector<std::string> networks = ComboTexts(dlg, kNetworkCombo);
        if (onlyNetwork >= static_cast<int>(networks.size())) {
            std::fprintf(stderr, "cvfw devices: adapter %d has no network %d\n", a, onlyNetwork);
            missingNetwork = true;
        }
        for (int n = 0; n < static_cast<int>(networks.size()); ++n) {
            if (onlyNetwork >= 0 && n != onlyNetwork) continue;
            const uint16_t technology = dlg.Discovery.Networks[n].Technology;
            std::printf("# network %d %s %s\n", n, networks[static_cast<size_t>(n)].c_str(),
                        technology == 0 ? "ZA-100" : "ZI-Vuvu");
            // Boxes go to standard error: let them follow the header they belong to.
            std::fflush(stdout);
            dlg.SelectComboItem(kNetworkCombo, n);
            dlg.EnumerateDevices(true);
            dlg.FillDeviceList();
            PrintDeviceRows(dlg);
            std::fflush(stdout);
        }
    }
    return (missingNetwork || dlg.AbortFlag != 0) ? 1 : 0;
}
