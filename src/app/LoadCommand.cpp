// The Load command: brings a firmware file into memory and shows it in the file list.
#include "app/FirmwareUpdaterDlg.h"
#include "ui/Resource.h"

namespace {

constexpr const char* kFirmwareFileFilter =
    "I2C & JTAG Firmware files (*.rbt;*.xlx)|*.rbt;*.xlx|I2C Firmware files (*.rbt)|*.rbt|JTAG Firmware "
    "files "
    "(*.xlx)|*.xlx||";

std::string FileNamePart(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void CFirmwareUpdaterDlg::OnLoad() {
    // The buffers below are what a running worker reads.
    if (runs_.IsRunActive()) return;

    platform::FileOpenRequest request;
    request.filter = kFirmwareFileFilter;
    request.defaultExtension.clear();
    request.initialName.clear();
    request.fileMustExist = true;
    request.readOnlyTicked = true;
    std::string path;
    if (!FileOpen(request, &path)) return;

    EnableCommand(IDC_PROGRAM_DEVICE, false);
    if (!file_.Validate(path)) {
        // The identities now describe the rejected file, not the image still in memory.
        file_.SetLoaded(false);
        MessageBox("This Is Not a Valid \"RBT or XLX\" File", std::string(),
                   platform::MB_OK | platform::MB_ICONERROR);
        return;
    }

    FirmwareImage& image = file_.Image();
    image.FilePath = path;
    image.FileName = FileNamePart(path);
    image.ReleaseBuffers();
    const bool loaded = image.IsXlx ? file_.LoadXlx() : file_.LoadRbt();
    file_.SetLoaded(loaded);
    if (services_.observer) services_.observer->OnFileLoaded(image, loaded);
    FillFileList(loaded);
    EnableCommand(IDC_PROGRAM_DEVICE, true);
}
