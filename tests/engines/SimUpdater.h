// An updater on the simulated network, brought up the way the window does it (library,
// adapters, networks, devices, device list), with a dialog backend that records what the user
// saw: every status text and every distinct progress value of the device rows.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "engines/EepromProtocol.h"
#include "engines/SimScenario.h"
#include "ui/Resource.h"
#include "vaz_sim_control.h"

namespace cvtest {

// Records, from inside the UI calls, what the device list and the status line showed.
class RecordingBackend : public platform::HeadlessBackend {
public:
    platform::CDialog* dialog = nullptr;
    // Called after the pass counter changed, on the thread that changed it.
    std::function<void(const std::string&)> onPassCounter;

    void ControlChanged(int id) override {
        platform::HeadlessBackend::ControlChanged(id);
        if (!dialog) return;
        if (id == IDC_STATUS_LINE) {
            std::lock_guard<std::mutex> lock(mutex_);
            statusTexts_.push_back(dialog->GetDlgItem(IDC_STATUS_LINE)->text);
        } else if (id == kDeviceList) {
            RecordProgress();
        } else if (id == IDC_PASS_COUNTER && onPassCounter) {
            onPassCounter(dialog->GetDlgItem(IDC_PASS_COUNTER)->text);
        }
    }

    std::vector<std::string> StatusTexts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return statusTexts_;
    }
    // Distinct progress values of a row while its display was active; -1 marks each start.
    std::vector<int> Progress(int row) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = progress_.find(row);
        return it == progress_.end() ? std::vector<int>{} : it->second;
    }
    void ClearRecords() {
        std::lock_guard<std::mutex> lock(mutex_);
        statusTexts_.clear();
        progress_.clear();
        lastProgress_.clear();
    }

private:
    void RecordProgress() {
        const platform::ListCtrlModel* list = dialog->GetList(kDeviceList);
        std::lock_guard<std::mutex> lock(mutex_);
        for (int row = 0; row < list->RowCount(); ++row) {
            const auto* cell = list->GetCell(row, kProgressColumn);
            const int now = (cell && cell->progressActive) ? cell->progress : -2;
            int& last = lastProgress_.try_emplace(row, -2).first->second;
            if (now == last) continue;
            if (now >= 0 && last == -2) progress_[row].push_back(-1);
            if (now >= 0 && !(last == -2 && now == 0)) progress_[row].push_back(now);
            last = now;
        }
    }

    mutable std::mutex mutex_;
    std::vector<std::string> statusTexts_;
    std::map<int, std::vector<int>> progress_;
    std::map<int, int> lastProgress_;
};

struct SimUpdater {
    platform::VirtualClock clock;
    platform::FakeRegistry registry;
    platform::SystemLibraryLoader loader;
    platform::FakeSecurity security;
    FakeServiceManager serviceManager;
    FakeVersionResource versionResource;
    RecordingBackend dialog;
    std::unique_ptr<CFirmwareUpdaterDlg> dlg;

    // observer: told of what the window shows (the transcript's tests).
    explicit SimUpdater(IRunObserver* observer = nullptr) {
        registry.Set(DeviceApiKey(), kDeviceApiValueName, VAZ_SIM_LIBRARY_PATH);
        dlg = std::make_unique<CFirmwareUpdaterDlg>(UpdaterServices{
            clock, registry, loader, security, serviceManager, versionResource, dialog, observer});
        dialog.dialog = dlg.get();
    }
    ~SimUpdater() {
        if (dlg) dlg->WaitForWorkers();
        dialog.dialog = nullptr;
    }
    CFirmwareUpdaterDlg& Dlg() { return *dlg; }

    // Library, discovery and the device list, as the window's initialisation runs them. A
    // failure names the boxes the startup checks showed; the caller must stop on it
    // (ASSERT_TRUE), as nothing after it has a device list to work on.
    [[nodiscard]] ::testing::AssertionResult BringUp() {
        CFirmwareUpdaterDlg& d = *dlg;
        if (d.CheckStartupRequirements() != 1) {
            ::testing::AssertionResult failed = ::testing::AssertionFailure() << "the startup checks failed";
            for (const auto& box : dialog.Boxes()) failed << "\n  box: " << box.text;
            return failed;
        }
        clock.QueryPerformanceFrequency(&d.CounterFrequency);
        d.SetUpLists();
        d.EnumerateAdapters();
        d.EnumerateNetworks(true);
        d.EnumerateDevices(true);
        d.FillDeviceList();
        dialog.ClearBoxes();
        dialog.ClearRecords();
        return ::testing::AssertionSuccess();
    }

    void Tick(int row, bool on = true) { dlg->SetCellTickState(kDeviceList, row, 0, on ? 1 : 0); }

    std::vector<uint8_t> Memory(const Mac& mac, uint32_t offset, uint32_t length) {
        std::vector<uint8_t> bytes(length);
        EXPECT_EQ(VazSimReadMemory(mac.bytes, "eeprom", offset, bytes.data(), length), 0)
            << VazSimLastError();
        return bytes;
    }
};

// Puts an image into the updater as a load of a kind-1 file would leave it.
inline void SetImage(CFirmwareUpdaterDlg& d, uint32_t words, uint32_t wordCount, uint16_t pageCount) {
    SetImage(d.Firmware, words, wordCount, pageCount);
    d.Run.ImageLoaded = 1;
}

}  // namespace cvtest
