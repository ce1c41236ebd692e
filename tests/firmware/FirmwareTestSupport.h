// Fixture pieces of the firmware-file tests: files in a private temporary folder, and an updater
// whose backend records every progress value shown in the file list.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "firmware/SampleFiles.h"
#include "ui/Resource.h"

namespace fwtest {

// Only files made through Write are remembered for removal. A test that puts anything else in the
// folder, such as a FIFO or a socket, has to remove it itself, or the folder is not empty at the
// end and stays behind.
class TempFolder {
public:
    TempFolder() {
        // A fresh folder of its own (no mkdtemp on Windows).
        std::random_device random;
        // create_directory returns false for a folder that already exists, so a folder left by
        // another run is not taken over; the loop draws a new number instead.
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            std::filesystem::path candidate =
                std::filesystem::path(::testing::TempDir()) / ("cvfw-" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) path_ = candidate.generic_string();
        }
    }
    ~TempFolder() {
        // The files go first because a folder that still has entries cannot be removed.
        for (const auto& f : files_) std::remove(f.c_str());
        std::remove(path_.c_str());
    }
    // Writing a name again replaces its content. The temporary stream is destroyed at the end of
    // its statement, so the file is flushed and closed before its path is returned.
    std::string Write(const std::string& name, const std::string& content) {
        const std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary) << content;
        files_.push_back(file);
        return file;
    }
    std::string Missing() const { return path_ + "/missing.rbt"; }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// Records the file list's progress values as they are shown (-1 for "progress ended").
class RecordingBackend : public platform::HeadlessBackend {
public:
    // Null until FileHarness has built the updater; changes reported before that reach only the
    // base class.
    CFirmwareUpdaterDlg* dlg = nullptr;
    std::vector<int> progress;
    // Looks at column 6 of the first row and keeps a value only if it differs from the one before,
    // so 0, 0, 9 is recorded as 0, 9.
    void ControlChanged(int id) override {
        HeadlessBackend::ControlChanged(id);
        if (!dlg || id != kFileList) return;
        const platform::ListCtrlModel* list = dlg->GetList(kFileList);
        const auto* cell = list ? list->GetCell(0, 6) : nullptr;
        if (!cell) return;
        const int now = cell->progressActive ? cell->progress : -1;
        if (now != last_) progress.push_back(now);
        last_ = now;
    }
    void Reset() {
        progress.clear();
        // Equals the idle value, so a list without active progress adds no leading -1.
        last_ = -1;
    }

private:
    int last_ = -1;
};

struct FileHarness {
    platform::VirtualClock clock;
    platform::FakeRegistry registry;
    platform::SystemLibraryLoader loader;
    platform::FakeSecurity security;
    cvtest::FakeServiceManager serviceManager;
    cvtest::FakeVersionResource versionResource;
    RecordingBackend dialog;
    CFirmwareUpdaterDlg dlg{
        UpdaterServices{clock, registry, loader, security, serviceManager, versionResource, dialog}};
    TempFolder folder;

    FileHarness() {
        dialog.dlg = &dlg;
        // The file list as the Load command leaves it before a load: nine columns, one row.
        dlg.Ui([&] {
            platform::ListCtrlModel* list = dlg.GetList(kFileList);
            for (int c = list->ColumnCount(); c < 9; ++c)
                list->InsertColumn(c, "c", 50, platform::ColumnAlign::Left);
            if (list->RowCount() == 0) list->InsertRow(0, "");
        });
    }

    // Validation then load, as the Load command runs them.
    bool Load(const std::string& path) {
        if (!dlg.File().Validate(path)) return false;
        dlg.File().Image().FilePath = path;
        dlg.File().Image().ReleaseBuffers();
        dialog.Reset();
        return dlg.File().Image().IsXlx ? dlg.File().LoadXlx() : dlg.File().LoadRbt();
    }
    bool LoadText(const std::string& content, const std::string& name = "file.rbt") {
        return Load(folder.Write(name, content));
    }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& b : dialog.Boxes()) texts.push_back(b.text);
        return texts;
    }
    std::string LastBox() const {
        const auto boxes = dialog.Boxes();
        return boxes.empty() ? std::string() : boxes.back().text;
    }
    unsigned LastIcon() const {
        const auto boxes = dialog.Boxes();
        return boxes.empty() ? 0 : boxes.back().Icon();
    }
    std::string FileStatus() {
        std::string text;
        dlg.Ui([&] { text = dlg.GetDlgItem(IDC_FILE_STATUS_LINE)->text; });
        return text;
    }
    bool VerifyEnabled() {
        bool on = false;
        dlg.Ui([&] { on = dlg.GetDlgItem(IDC_VERIFY_DEVICE)->enabled; });
        return on;
    }
};

// A small single-image file with the given bit lines after the "Bits:" line.
inline std::string Header(const std::string& keys, uint32_t bits, const std::string& eol = "\r\n") {
    return "Velmorin Corvalinta Firmware code" + eol + keys + "Xilinx ASCII Bitstream" + eol +
           "Bits: " + std::to_string(bits) + eol;
}
inline std::string StdKeys(const std::string& fileVersion = "1", const std::string& eeprom = "Eeprom=1\r\n") {
    return "FileVersion=" + fileVersion +
           "\r\nDeviceMID=0x0001\r\nDeviceMName=Velmorin\r\nDevicePID=0x0027\r\nDevicePName=CV3090\r\n"
           "FirmwareMID=0x025CA7\r\nFIRegister=0x0383 BuildNumber=12\r\n" +
           eeprom + "CvTechno=ZA-100 CvKernelVersion=3.1\r\n";
}

}  // namespace fwtest
