// The columns of the device and file lists, as every row fills them.
#pragma once

enum ListColumn : int {
    kColumnAddress = 0,  // the tick box is in this column
    kColumnTechnology,
    kColumnManufacturer,
    kColumnProduct,
    kColumnDesigner,
    kColumnFirmwareId,
    kColumnBuild,  // also the progress bar of an engine (device list) or a load (file list)
    kColumnMicroController,
    kColumnKernel,
    kListColumns
};

constexpr int kProgressColumn = kColumnBuild;
