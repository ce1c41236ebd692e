// The load of an .xlx file: the XSVF stream after the header, byte for byte.
#include <new>

#include "firmware/FirmwareReader.h"

namespace firmware {

namespace {
// Far above any XSVF program a device's JTAG part takes; the stream is held in memory whole.
// platform::kMaxHashedFileSize follows from it.
constexpr uint64_t kMaxXlxStreamBytes = 64u << 20;
}  // namespace

ReadResult LoadXlx(platform::TextFile& file, FirmwareImage& fw) {
    // An .xlx file carries no micro-controller image, no version of one and no words.
    ForgetLoadedImage(fw);
    uint64_t size = 0;
    if (!file.IsOpen() || !file.Size(&size)) return ReadResult::Refused(kOpenErrorText, MessageIcon::Error);
    // A file shorter than its stated offset has no stream to load, and a stream past the bound
    // is not taken into memory: refuse both before reading.
    if (size < fw.XlxHeaderLength || size - fw.XlxHeaderLength > kMaxXlxStreamBytes)
        return ReadResult::Refused("Can't allocate the input buffer (bytes) ", MessageIcon::Exclamation);
    const uint32_t length = static_cast<uint32_t>(size - fw.XlxHeaderLength);
    fw.XlxStream.reset(new (std::nothrow) uint8_t[length == 0 ? 1 : length]);
    if (!fw.XlxStream)
        return ReadResult::Refused("Can't allocate the input buffer (bytes) ", MessageIcon::Exclamation);
    file.SetTextMode(false);
    if (!file.Seek(fw.XlxHeaderLength) || file.Read(fw.XlxStream.get(), length) != length) {
        fw.XlxStream.reset();
        return ReadResult::Refused("Error could not read file.", MessageIcon::Error);
    }
    fw.XlxStreamLength = length;
    return ReadResult::Done();
}

}  // namespace firmware
