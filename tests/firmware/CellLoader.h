// The character-cell loader, the reference for the loader that packs as it reads.
#pragma once

#include "firmware/FirmwareReader.h"

namespace celltest {

firmware::ReadResult LoadRbtByCells(platform::TextFile& file, FirmwareImage& fw,
                                    firmware::ILoadProgress* progress = nullptr);

}  // namespace celltest
