// The firmware file the window holds: the image in memory and whether the last Load left it
// complete, and the readers' side of the window (their refusals as boxes, their progress in the
// file list, the Verify Device button, the file kept open from validation to load).
#pragma once

#include <string>

#include "firmware/FirmwareImage.h"
#include "ui/UpdaterView.h"
#include "update/Startup.h"

class CLoadedFirmware {
public:
    // box: the window's boxes, which its observer hears of.
    CLoadedFirmware(CUpdaterView& view, BoxFunction box);

    bool Validate(const std::string& path);
    bool LoadRbt();
    bool LoadXlx();

    // The image a run reads and the file list shows.
    FirmwareImage& Image() { return image_; }
    // True when the last Load command left a complete image in memory.
    bool Loaded() const { return loaded_; }
    void SetLoaded(bool loaded) { loaded_ = loaded; }

private:
    CUpdaterView& view_;
    BoxFunction box_;
    FirmwareImage image_;
    bool loaded_ = false;
};
