// The list-control kit's model: columns, rows, per-cell text, colours, check boxes and progress,
// row enabled flags and the header check box. Both dialog backends draw from it; the behaviour
// (header box rule, disabled rows, progress lifetime, out-of-range rows and columns ignored)
// lives here once. Not thread-safe by itself: the dialog serialises access (IDialogBackend::Invoke).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using Rgb = uint32_t;
constexpr Rgb MakeRgb(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<Rgb>(r) | static_cast<Rgb>(g) << 8 | static_cast<Rgb>(b) << 16;
}
constexpr uint8_t RgbRed(Rgb c) {
    return c & 0xFF;
}
constexpr uint8_t RgbGreen(Rgb c) {
    return (c >> 8) & 0xFF;
}
constexpr uint8_t RgbBlue(Rgb c) {
    return (c >> 16) & 0xFF;
}
constexpr Rgb kDefaultColor = 0xFFFFFFFFu;  // the system's window-text or window colour

enum class ColumnAlign { Left, Centre, Right };

// Header images of the device list (bitmap 137).
enum HeaderImage : int { kHeaderNoImage = -1, kHeaderBlank = 0, kHeaderUnticked = 1, kHeaderTicked = 2 };

class ListCtrlModel {
public:
    struct Column {
        std::string caption;  // "\n" separates the two lines
        int width = 0;        // pixels
        ColumnAlign align = ColumnAlign::Left;
        int headerImage = kHeaderNoImage;
    };
    struct Cell {
        std::string text;
        Rgb textColor = kDefaultColor;
        Rgb backColor = kDefaultColor;
        int check = -1;  // -1 no box, 0 unticked, 1 ticked
        bool progressActive = false;
        int progress = 0;  // percent
    };
    struct Row {
        std::vector<Cell> cells;
        bool enabled = true;
    };

    // Columns and header.
    void InsertColumn(int index, const std::string& caption, int width, ColumnAlign align);
    int ColumnCount() const { return static_cast<int>(columns_.size()); }
    const Column& GetColumn(int index) const { return columns_.at(static_cast<size_t>(index)); }
    void SetHeaderImage(int column, int image);
    int GetHeaderImage(int column) const;
    void SetFullRowSelect(bool on) { fullRowSelect_ = on; }
    bool FullRowSelect() const { return fullRowSelect_; }

    // Rows and cells; every operation ignores rows and columns that do not exist.
    void ClearRows();
    bool InsertRow(int row, const std::string& text);
    int RowCount() const { return static_cast<int>(rows_.size()); }
    bool SetCellText(int row, int column, const std::string& text);
    std::string GetCellText(int row, int column) const;
    // text null: the cell's text stays unchanged.
    bool SetCellColors(int row, int column, const std::string* text, Rgb textColor, Rgb backColor);
    bool SetCellTickState(int row, int column, int state);
    int GetCellTickState(int row, int column) const;
    bool SetRowEnabled(int row, bool enabled);
    bool IsRowEnabled(int row) const;
    bool StartCellProgress(int row, int column);
    bool UpdateCellProgress(int row, int column, int percent);
    bool EndCellProgress(int row, int column);
    bool EnsureRowVisible(int row);
    int LastEnsuredVisibleRow() const { return lastVisibleRow_; }
    // Raised by every EnsureRowVisible, so a view scrolls again for a repeated row.
    uint64_t EnsureRequests() const { return ensureRequests_; }
    const Cell* GetCell(int row, int column) const;
    const Row* GetRow(int row) const;

    // Selection (full-row).
    int SelectedRow() const { return selectedRow_; }

    // User actions. A click on a cell with a box of an enabled row flips it; a click on a
    // disabled row does nothing at all. Returns true when a box was flipped.
    bool ClickCell(int row, int column);
    // A click on a header item with image 1 or 2 flips it and ticks or unticks every enabled row
    // whose cell has a box. Returns true when it acted.
    bool ClickHeader(int column);

    // Version counter, raised by every change, so a view knows when to repaint.
    uint64_t Revision() const { return revision_; }

private:
    Cell* CellAt(int row, int column);
    void UpdateHeaderBox(int column);

    std::vector<Column> columns_;
    std::vector<Row> rows_;
    bool fullRowSelect_ = false;
    int selectedRow_ = -1;
    int lastVisibleRow_ = -1;
    uint64_t ensureRequests_ = 0;
    uint64_t revision_ = 0;
};

}  // namespace platform
