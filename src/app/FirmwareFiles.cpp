// The window's side of the firmware readers: their refusals as message boxes, their progress in
// the file list, the Verify Device button, and the file kept open from validation to load.
#include <memory>

#include "app/FirmwareUpdaterDlg.h"
#include "firmware/FirmwareReader.h"
#include "ui/Resource.h"

namespace {

constexpr int kProgressRow = 0;

unsigned BoxIcon(firmware::MessageIcon icon) {
    switch (icon) {
        case firmware::MessageIcon::Error:
            return platform::MB_ICONERROR;
        case firmware::MessageIcon::Exclamation:
            return platform::MB_ICONEXCLAMATION;
        case firmware::MessageIcon::None:
            break;
    }
    return platform::MB_OK;
}

class FileListProgress : public firmware::ILoadProgress {
public:
    explicit FileListProgress(CFirmwareUpdaterDlg& dlg) : dlg_(dlg) {}
    void Begin() override {
        dlg_.StartCellProgress(kFileList, kProgressRow, kProgressColumn);
        dlg_.SetFileStatusText("Loading " + dlg_.Firmware.FilePath);
    }
    void Show(int percent) override {
        dlg_.UpdateCellProgress(kFileList, kProgressRow, kProgressColumn, percent);
    }
    void End() override { dlg_.EndCellProgress(kFileList, kProgressRow, kProgressColumn); }

private:
    CFirmwareUpdaterDlg& dlg_;
};

// The file the validation left open for FilePath; opened now only for a load that no validation
// of the same path preceded.
firmware::ReadResult TakeValidatedFile(FirmwareImage& fw, std::unique_ptr<platform::TextFile>* file) {
    if (fw.ValidatedFile && fw.ValidatedPath == fw.FilePath) {
        *file = std::move(fw.ValidatedFile);
        fw.ValidatedPath.clear();
        return firmware::ReadResult::Done();
    }
    fw.ValidatedFile.reset();
    fw.ValidatedPath.clear();
    *file = std::make_unique<platform::TextFile>();
    firmware::ReadResult opened = firmware::OpenFirmwareFile(fw.FilePath, **file);
    if (!opened) firmware::ForgetLoadedImage(fw);
    return opened;
}

}  // namespace

bool CFirmwareUpdaterDlg::ValidateFirmwareFile(const std::string& path) {
    Firmware.ValidatedFile.reset();
    Firmware.ValidatedPath.clear();
    auto file = std::make_unique<platform::TextFile>();
    if (const firmware::ReadResult opened = firmware::OpenFirmwareFile(path, *file); !opened) {
        MessageBox(opened.message, std::string(), BoxIcon(opened.icon));
        return false;
    }
    const firmware::ReadResult valid = firmware::Validate(*file, Firmware);
    EnableCommand(IDC_VERIFY_DEVICE, true);
    if (Firmware.IsXlx) EnableCommand(IDC_VERIFY_DEVICE, false);
    if (!valid) {
        // An invalid header has no box here: the Load command says the file is not valid.
        if (!valid.message.empty()) MessageBox(valid.message, std::string(), BoxIcon(valid.icon));
        return false;
    }
    Firmware.ValidatedFile = std::move(file);
    Firmware.ValidatedPath = path;
    return true;
}

bool CFirmwareUpdaterDlg::LoadRbtFile() {
    std::unique_ptr<platform::TextFile> file;
    firmware::ReadResult result = TakeValidatedFile(Firmware, &file);
    FileListProgress progress(*this);
    if (result) result = firmware::LoadRbt(*file, Firmware, &progress);
    if (!result) {
        MessageBox(result.message, std::string(), BoxIcon(result.icon));
        return false;
    }
    SetFileStatusText(firmware::LoadedText(Firmware));
    return true;
}

bool CFirmwareUpdaterDlg::LoadXlxFile() {
    firmware::ForgetLoadedImage(Firmware);
    SetFileStatusText("Loading " + Firmware.FilePath);
    std::unique_ptr<platform::TextFile> file;
    firmware::ReadResult result = TakeValidatedFile(Firmware, &file);
    if (result) result = firmware::LoadXlx(*file, Firmware);
    if (!result) {
        MessageBox(result.message, std::string(), BoxIcon(result.icon));
        return false;
    }
    SetFileStatusText(firmware::LoadedText(Firmware));
    return true;
}
