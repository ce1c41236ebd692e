// The load of an .xlx file: the XSVF stream after the header, byte for byte.
#include <limits>
#include <new>

#include "app/FirmwareUpdaterDlg.h"
#include "platform/TextFile.h"

bool CFirmwareUpdaterDlg::LoadXlxFile() {
    FirmwareImage& fw = Firmware;
    // An .xlx file carries no micro-controller image.
    fw.LpcChip = 0;
    fw.LpcFormat = 0;
    fw.LpcImageLength = 0;
    // No version either, or the file list would show the previous file's.
    fw.Identity[0].LpcVersion = 0xFFFF;
    fw.XlxStreamLength = 0;
    // Nor words: the bitstream buffers were released with the previous image.
    fw.ImageWordCount = 0;
    fw.ImagePageCount = 0;

    SetFileStatusText("Loading " + fw.FilePath);
    platform::TextFile file;
    uint64_t size = 0;
    if (!file.Open(fw.FilePath, /*text=*/false) || !file.Size(&size)) {
        MessageBox("Error could not open file.", std::string(), platform::MB_ICONERROR);
        return false;
    }
    // A file shorter than its stated offset has no stream to load: refuse it before reading.
    if (size < fw.XlxHeaderLength || size - fw.XlxHeaderLength > std::numeric_limits<uint32_t>::max()) {
        MessageBox("Can't allocate the input buffer (bytes) ", std::string(), platform::MB_ICONEXCLAMATION);
        return false;
    }
    const uint32_t length = static_cast<uint32_t>(size - fw.XlxHeaderLength);
    fw.XlxStream.reset(new (std::nothrow) uint8_t[length == 0 ? 1 : length]);
    if (!fw.XlxStream) {
        MessageBox("Can't allocate the input buffer (bytes) ", std::string(), platform::MB_ICONEXCLAMATION);
        return false;
    }
    if (!file.Seek(fw.XlxHeaderLength) || file.Read(fw.XlxStream.get(), length) != length) {
        fw.XlxStream.reset();
        MessageBox("Error could not read file.", std::string(), platform::MB_ICONERROR);
        return false;
    }
    fw.XlxStreamLength = length;
    file.Close();
    SetFileStatusText(fw.FilePath + " Loaded Into Memory");
    return true;
}
