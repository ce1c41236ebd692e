/*
 * Keeps the contents and click rules of a list as plain data, with no drawing of its own. Cell
 * access goes through CellAt, which answers null for a position that does not exist, so setters
 * report false and getters fall back to a neutral value. A change of tick state passes through
 * UpdateHeaderBox, which derives the header box from the enabled rows, while ClickHeader works the
 * other way and pushes the header's new state into the cells. Changes to rows, cells and header
 * images raise revision_, which a view compares to learn that something moved.
 */
#include "platform/dialog/ListCtrlModel.h"

#include <algorithm>

namespace platform {

void ListCtrlModel::InsertColumn(int index, const std::string& caption, int width, ColumnAlign align) {
    // An index outside the range is pulled to the nearest end: with 3 columns, 7 becomes 3 and
    // appends, and -1 becomes 0.
    index = std::clamp(index, 0, ColumnCount());
    columns_.insert(columns_.begin() + index, Column{caption, width, align, kHeaderNoImage});
    // Existing rows get an empty cell at the same position, so cell n keeps belonging to column n.
    for (Row& r : rows_) r.cells.insert(r.cells.begin() + index, Cell{});
    ++revision_;
}

void ListCtrlModel::SetHeaderImage(int column, int image) {
    if (column < 0 || column >= ColumnCount()) return;
    columns_[static_cast<size_t>(column)].headerImage = image;
    ++revision_;
}

int ListCtrlModel::GetHeaderImage(int column) const {
    if (column < 0 || column >= ColumnCount()) return kHeaderNoImage;
    return columns_[static_cast<size_t>(column)].headerImage;
}

void ListCtrlModel::ClearRows() {
    rows_.clear();
    selectedRow_ = -1;
    ++revision_;
}

bool ListCtrlModel::InsertRow(int row, const std::string& text) {
    if (row < 0) return false;
    // A row past the end is appended: with 3 rows, a request for 10 inserts at 3. Negative rows
    // were refused above.
    row = std::min(row, RowCount());
    Row r;
    // One cell per column, so columns have to be inserted first for the text to have a cell to go
    // to.
    r.cells.resize(columns_.size());
    if (!r.cells.empty()) r.cells[0].text = text;
    rows_.insert(rows_.begin() + row, std::move(r));
    // The selection follows its row, not its number: with row 2 selected, an insertion at 1 moves
    // it to 3. With nothing selected, -1 stays below any row and is left alone.
    if (selectedRow_ >= row) ++selectedRow_;
    ++revision_;
    return true;
}

ListCtrlModel::Cell* ListCtrlModel::CellAt(int row, int column) {
    if (row < 0 || row >= RowCount() || column < 0 || column >= ColumnCount()) return nullptr;
    auto& cells = rows_[static_cast<size_t>(row)].cells;
    if (static_cast<size_t>(column) >= cells.size()) return nullptr;
    return &cells[static_cast<size_t>(column)];
}

const ListCtrlModel::Cell* ListCtrlModel::GetCell(int row, int column) const {
    return const_cast<ListCtrlModel*>(this)->CellAt(row, column);
}

const ListCtrlModel::Row* ListCtrlModel::GetRow(int row) const {
    if (row < 0 || row >= RowCount()) return nullptr;
    return &rows_[static_cast<size_t>(row)];
}

bool ListCtrlModel::SetCellText(int row, int column, const std::string& text) {
    Cell* c = CellAt(row, column);
    if (!c) return false;
    c->text = text;
    ++revision_;
    return true;
}

std::string ListCtrlModel::GetCellText(int row, int column) const {
    const Cell* c = GetCell(row, column);
    return c ? c->text : std::string();
}

bool ListCtrlModel::SetCellColors(int row, int column, const std::string* text, Rgb textColor,
                                  Rgb backColor) {
    Cell* c = CellAt(row, column);
    if (!c) return false;
    if (text) c->text = *text;
    c->textColor = textColor;
    c->backColor = backColor;
    ++revision_;
    return true;
}

bool ListCtrlModel::SetCellTickState(int row, int column, int state) {
    Cell* c = CellAt(row, column);
    // A state of -1 is accepted and takes the box away from the cell.
    if (!c || state < -1 || state > 1) return false;
    c->check = state;
    UpdateHeaderBox(column);
    ++revision_;
    return true;
}

int ListCtrlModel::GetCellTickState(int row, int column) const {
    const Cell* c = GetCell(row, column);
    return c ? c->check : -1;
}

bool ListCtrlModel::SetRowEnabled(int row, bool enabled) {
    if (row < 0 || row >= RowCount()) return false;
    rows_[static_cast<size_t>(row)].enabled = enabled;
    // A disabled row cannot stay selected, just as ClickCell refuses to select one.
    if (!enabled && selectedRow_ == row) selectedRow_ = -1;
    ++revision_;
    return true;
}

bool ListCtrlModel::IsRowEnabled(int row) const {
    const Row* r = GetRow(row);
    return r && r->enabled;
}

bool ListCtrlModel::StartCellProgress(int row, int column) {
    Cell* c = CellAt(row, column);
    if (!c) return false;
    c->progressActive = true;
    c->progress = 0;
    ++revision_;
    return true;
}

bool ListCtrlModel::UpdateCellProgress(int row, int column, int percent) {
    Cell* c = CellAt(row, column);
    // Percentages count only between StartCellProgress and EndCellProgress; one that arrives after
    // the end is refused and cannot bring the bar back.
    if (!c || !c->progressActive) return false;
    c->progress = std::clamp(percent, 0, 100);
    ++revision_;
    return true;
}

bool ListCtrlModel::EndCellProgress(int row, int column) {
    Cell* c = CellAt(row, column);
    if (!c) return false;
    c->progressActive = false;
    c->progress = 0;
    ++revision_;
    return true;
}

bool ListCtrlModel::EnsureRowVisible(int row) {
    if (row < 0 || row >= RowCount()) return false;
    lastVisibleRow_ = row;
    ++ensureRequests_;
    ++revision_;
    return true;
}

void ListCtrlModel::UpdateHeaderBox(int column) {
    int image = GetHeaderImage(column);
    // A column whose header shows no box, or the blank image, is left as it is.
    if (image != kHeaderUnticked && image != kHeaderTicked) return;
    bool all = true;
    for (int r = 0; r < RowCount(); ++r) {
        const Cell* c = GetCell(r, column);
        // Disabled rows have no say. With ticks 1, 1, 0 and the last row disabled, the header is
        // ticked; if no row is enabled, it is ticked as well.
        if (!IsRowEnabled(r)) continue;
        // An enabled row whose cell has no box (-1) counts as not ticked.
        if (!c || c->check != 1) {
            all = false;
            break;
        }
    }
    columns_[static_cast<size_t>(column)].headerImage = all ? kHeaderTicked : kHeaderUnticked;
}

bool ListCtrlModel::ClickCell(int row, int column) {
    if (!IsRowEnabled(row)) return false;
    if (fullRowSelect_ || column == 0) selectedRow_ = row;
    Cell* c = CellAt(row, column);
    // Raised before the box test, because the click may have moved the selection even where false
    // is returned for a cell without a box.
    ++revision_;
    if (!c || c->check < 0) return false;
    c->check = c->check ? 0 : 1;
    UpdateHeaderBox(column);
    return true;
}

bool ListCtrlModel::ClickHeader(int column) {
    int image = GetHeaderImage(column);
    if (image != kHeaderUnticked && image != kHeaderTicked) return false;
    int state = image == kHeaderUnticked ? 1 : 0;
    columns_[static_cast<size_t>(column)].headerImage = state ? kHeaderTicked : kHeaderUnticked;
    for (int r = 0; r < RowCount(); ++r) {
        Cell* c = CellAt(r, column);
        // Cells without a box keep -1; writing the state here would give them one.
        if (!IsRowEnabled(r) || !c || c->check < 0) continue;
        c->check = state;
    }
    ++revision_;
    return true;
}

}  // namespace platform
