#include "app/LoadedFirmware.h"

#include <memory>
#include <utility>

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
    FileListProgress(CUpdaterView& view, const std::string& path) : view_(view), path_(path) {}
    void Begin() override {
        view_.StartCellProgress(kFileList, kProgressRow, kProgressColumn);
        view_.SetFileStatusText("Loading " + path_);
    }
    void Show(int percent) override {
        view_.UpdateCellProgress(kFileList, kProgressRow, kProgressColumn, percent);
    }
    void End() override { view_.EndCellProgress(kFileList, kProgressRow, kProgressColumn); }

private:
    CUpdaterView& view_;
    const std::string& path_;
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

CLoadedFirmware::CLoadedFirmware(CUpdaterView& view, BoxFunction box) : view_(view), box_(std::move(box)) {
    // No file yet: the file identities start empty, not with a validation's "unparsed" values.
    for (FirmwareIdentity& identity : image_.Identity) {
        identity.DeviceMID = 0;
        identity.DevicePID = 0;
        identity.BuildNumber = 0;
        identity.FirmwareMID = 0;
    }
}

bool CLoadedFirmware::Validate(const std::string& path) {
    image_.ValidatedFile.reset();
    image_.ValidatedPath.clear();
    auto file = std::make_unique<platform::TextFile>();
    if (const firmware::ReadResult opened = firmware::OpenFirmwareFile(path, *file); !opened) {
        box_(opened.message, BoxIcon(opened.icon));
        return false;
    }
    const firmware::ReadResult valid = firmware::Validate(*file, image_);
    view_.EnableCommand(IDC_VERIFY_DEVICE, true);
    if (image_.IsXlx) view_.EnableCommand(IDC_VERIFY_DEVICE, false);
    if (!valid) {
        // An invalid header has no box here: the Load command says the file is not valid.
        if (!valid.message.empty()) box_(valid.message, BoxIcon(valid.icon));
        return false;
    }
    image_.ValidatedFile = std::move(file);
    image_.ValidatedPath = path;
    return true;
}

bool CLoadedFirmware::LoadRbt() {
    std::unique_ptr<platform::TextFile> file;
    firmware::ReadResult result = TakeValidatedFile(image_, &file);
    FileListProgress progress(view_, image_.FilePath);
    if (result) result = firmware::LoadRbt(*file, image_, &progress);
    if (!result) {
        box_(result.message, BoxIcon(result.icon));
        return false;
    }
    view_.SetFileStatusText(firmware::LoadedText(image_));
    return true;
}

bool CLoadedFirmware::LoadXlx() {
    firmware::ForgetLoadedImage(image_);
    view_.SetFileStatusText("Loading " + image_.FilePath);
    std::unique_ptr<platform::TextFile> file;
    firmware::ReadResult result = TakeValidatedFile(image_, &file);
    if (result) result = firmware::LoadXlx(*file, image_);
    if (!result) {
        box_(result.message, BoxIcon(result.icon));
        return false;
    }
    view_.SetFileStatusText(firmware::LoadedText(image_));
    return true;
}
