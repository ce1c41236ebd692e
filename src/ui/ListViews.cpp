// The device list and the file list: their columns and the device list's header box.
#include <iterator>

#include "ui/Resource.h"
#include "ui/UpdaterView.h"

using platform::ColumnAlign;
using platform::ListCtrlModel;

namespace {

// One column of both lists. A "\n" in the caption separates its two header lines.
struct ColumnLayout {
    const char* caption;
    int width;
    ColumnAlign align;
};
// The position in this table is the column index, so a moved entry also needs its cell moved in
// DeviceRowOf and in the numbered SetCellText calls of FillFileList.
constexpr ColumnLayout kColumns[] = {
    {"Device\nMAC Address", 120, ColumnAlign::Left},
    {"Cv\nTechno", 50, ColumnAlign::Centre},
    {"Product\nManufacturer ID", 140, ColumnAlign::Centre},
    {"Product\nID", 160, ColumnAlign::Centre},
    {"Firmware\nDesigner ID", 70, ColumnAlign::Centre},
    {"Firmware\nID", 50, ColumnAlign::Centre},
    {"Firmware\nBuild", 50, ColumnAlign::Centre},
    {"\u00B5controler\nVersion", 60, ColumnAlign::Centre},
    {"CV Kernel\nVersion", 60, ColumnAlign::Centre},
};
// DeviceRow::Cells is sized by the same kListColumns, so a column added on one side only stops the
// build here.
static_assert(std::size(kColumns) == kListColumns);
constexpr int kColumnCount = kListColumns;

void InsertColumns(ListCtrlModel& list) {
    list.SetFullRowSelect(true);
    for (int i = 0; i < kColumnCount; ++i)
        list.InsertColumn(i, kColumns[i].caption, kColumns[i].width, kColumns[i].align);
}

}  // namespace

void CUpdaterView::SetUpLists() {
    Ui([&] {
        if (ListCtrlModel* devices = GetList(kDeviceList)) {
            InsertColumns(*devices);
            // The header box of column 0 ticks and unticks every enabled row.
            for (int i = 0; i < kColumnCount; ++i)
                devices->SetHeaderImage(i, i == 0 ? platform::kHeaderUnticked : platform::kHeaderBlank);
            Changed(kDeviceList);
        }
        if (ListCtrlModel* files = GetList(kFileList)) {
            InsertColumns(*files);
            Changed(kFileList);
        }
    });
}
