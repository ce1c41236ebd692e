/*
 * Drives ListCtrlModel through inserts, clicks and progress calls, then reads back ticks, header
 * image, selection and text. Ticks and the header box of column 0 are coupled both ways: a header
 * click writes the ticks of enabled rows that have a box, and setting or clicking a tick works out
 * the header image again. Enabling or disabling a row does not. A tick state is 0 for unticked, 1
 * for ticked and -1 for a cell without a box.
 */
#include <gtest/gtest.h>

#include "platform/dialog/ListCtrlModel.h"

using namespace platform;

namespace {

// Nine columns make 0 to 8 the valid indexes, so 9 is the first one out of range. Column 0 alone
// gets a header image, and its cells start with an unticked box.
ListCtrlModel DeviceListWithRows(int rows) {
    ListCtrlModel m;
    for (int c = 0; c < 9; ++c) m.InsertColumn(c, "C", 50, ColumnAlign::Centre);
    m.SetHeaderImage(0, kHeaderUnticked);
    for (int r = 0; r < rows; ++r) {
        m.InsertRow(r, "");
        m.SetCellTickState(r, 0, 0);
    }
    return m;
}

}  // namespace

TEST(ListCtrlModel, HeaderBoxTicksEnabledRowsOnly) {
    ListCtrlModel m = DeviceListWithRows(3);
    // Row 1 is passed over twice: the header click leaves it at 0, and its 0 does not stop the
    // header from showing ticked.
    m.SetRowEnabled(1, false);
    ASSERT_TRUE(m.ClickHeader(0));
    EXPECT_EQ(m.GetCellTickState(0, 0), 1);
    EXPECT_EQ(m.GetCellTickState(1, 0), 0);
    EXPECT_EQ(m.GetCellTickState(2, 0), 1);
    EXPECT_EQ(m.GetHeaderImage(0), kHeaderTicked);
    // Unticking one enabled row clears the header box; ticking it again sets it.
    EXPECT_TRUE(m.ClickCell(2, 0));
    EXPECT_EQ(m.GetHeaderImage(0), kHeaderUnticked);
    EXPECT_TRUE(m.ClickCell(2, 0));
    EXPECT_EQ(m.GetHeaderImage(0), kHeaderTicked);
}

TEST(ListCtrlModel, DisabledRowIgnoresClicks) {
    ListCtrlModel m = DeviceListWithRows(2);
    // With full-row selection on, a click on an enabled row would select it, so the -1 below comes
    // from the row being disabled.
    m.SetFullRowSelect(true);
    m.SetRowEnabled(0, false);
    EXPECT_FALSE(m.ClickCell(0, 0));
    EXPECT_EQ(m.GetCellTickState(0, 0), 0);
    EXPECT_EQ(m.SelectedRow(), -1);
}

TEST(ListCtrlModel, AllRowsDisabledShowsHeaderTickedAfterNextTickSet) {
    ListCtrlModel m = DeviceListWithRows(2);
    m.SetRowEnabled(0, false);
    m.SetRowEnabled(1, false);
    EXPECT_EQ(m.GetHeaderImage(0), kHeaderUnticked);
    // Writes the value the cell already has; the call matters because it works out the header
    // again. No enabled row is left to be unticked, so the header turns ticked.
    m.SetCellTickState(0, 0, 0);
    EXPECT_EQ(m.GetHeaderImage(0), kHeaderTicked);
}

TEST(ListCtrlModel, OutOfRangeRowsAndColumnsAreIgnored) {
    ListCtrlModel m = DeviceListWithRows(1);
    EXPECT_FALSE(m.SetCellTickState(5, 0, 1));
    EXPECT_FALSE(m.SetCellText(0, 9, "x"));
    EXPECT_FALSE(m.SetCellText(-1, 0, "x"));
    // An invalid cell reads as -1, the same answer as a cell without a box, so the caller cannot
    // tell them apart.
    EXPECT_EQ(m.GetCellTickState(0, 9), -1);
    EXPECT_FALSE(m.StartCellProgress(1, 6));
}

TEST(ListCtrlModel, ProgressKeepsTextChangesForAfterwards) {
    ListCtrlModel m = DeviceListWithRows(1);
    m.SetCellText(0, 6, "12");
    ASSERT_TRUE(m.StartCellProgress(0, 6));
    EXPECT_TRUE(m.GetCell(0, 6)->progressActive);
    EXPECT_EQ(m.GetCell(0, 6)->progress, 0);
    // Text set while progress runs is stored at once and does not end the progress; after
    // EndCellProgress the cell gives "13", not the "12" it had at the start.
    m.SetCellText(0, 6, "13");
    m.UpdateCellProgress(0, 6, 50);
    EXPECT_EQ(m.GetCell(0, 6)->progress, 50);
    m.EndCellProgress(0, 6);
    EXPECT_FALSE(m.GetCell(0, 6)->progressActive);
    EXPECT_EQ(m.GetCellText(0, 6), "13");
}

TEST(ListCtrlModel, HeaderUntickLeavesDisabledRowsAndCellsWithoutBox) {
    // Rows 0 and 2 follow the header, row 1 is disabled while ticked, and row 3 has no box.
    ListCtrlModel m = DeviceListWithRows(4);
    m.SetCellTickState(1, 0, 1);
    m.SetRowEnabled(1, false);  // ticked, then disabled: must stay ticked
    m.SetCellTickState(3, 0, -1);
    ASSERT_TRUE(m.ClickHeader(0));  // 1 -> 2: tick every enabled row with a box
    EXPECT_EQ(m.GetCellTickState(0, 0), 1);
    EXPECT_EQ(m.GetCellTickState(2, 0), 1);
    EXPECT_EQ(m.GetCellTickState(3, 0), -1);
    ASSERT_TRUE(m.ClickHeader(0));  // 2 -> 1: untick them again
    EXPECT_EQ(m.GetHeaderImage(0), kHeaderUnticked);
    EXPECT_EQ(m.GetCellTickState(0, 0), 0);
    EXPECT_EQ(m.GetCellTickState(1, 0), 1);
    EXPECT_EQ(m.GetCellTickState(2, 0), 0);
    EXPECT_EQ(m.GetCellTickState(3, 0), -1);
}

TEST(ListCtrlModel, EnabledRowWithoutBoxKeepsTheHeaderUnticked) {
    ListCtrlModel m = DeviceListWithRows(2);
    m.SetCellTickState(1, 0, -1);
    // Row 0 is now ticked, but row 1 is enabled and its -1 does not count as ticked. Unlike a
    // disabled row, it holds the header back.
    m.SetCellTickState(0, 0, 1);
    EXPECT_EQ(m.GetHeaderImage(0), kHeaderUnticked);
}

TEST(ListCtrlModel, ColumnsWithoutHeaderBoxIgnoreHeaderClicks) {
    ListCtrlModel m = DeviceListWithRows(1);
    m.SetHeaderImage(1, kHeaderBlank);
    m.SetCellTickState(0, 1, 0);
    // A blank image, no image and a column that does not exist all refuse the click, and the tick
    // below stays 0.
    EXPECT_FALSE(m.ClickHeader(1));
    EXPECT_FALSE(m.ClickHeader(2));  // no image at all
    EXPECT_FALSE(m.ClickHeader(42));
    EXPECT_EQ(m.GetCellTickState(0, 1), 0);
    EXPECT_EQ(m.GetHeaderImage(1), kHeaderBlank);
}

TEST(ListCtrlModel, RowsWithoutBoxNeverReactToClicks) {
    // The file list: full-row selection, a row with no check box in column 0.
    ListCtrlModel m;
    for (int c = 0; c < 9; ++c) m.InsertColumn(c, "C", 50, ColumnAlign::Centre);
    m.SetFullRowSelect(true);
    m.InsertRow(0, "No File Selected");
    m.SetCellTickState(0, 0, -1);
    // The result tells whether a tick changed, not whether the click had an effect: it is false
    // here although row 0 becomes selected.
    EXPECT_FALSE(m.ClickCell(0, 0));
    EXPECT_EQ(m.GetCellTickState(0, 0), -1);
    EXPECT_EQ(m.SelectedRow(), 0);
    EXPECT_FALSE(m.ClickCell(1, 0));
}

TEST(ListCtrlModel, ProgressClampsAndNeedsAStart) {
    ListCtrlModel m = DeviceListWithRows(1);
    EXPECT_FALSE(m.UpdateCellProgress(0, 6, 10));
    m.StartCellProgress(0, 6);
    struct Case {
        int sent, shown;
    };
    // Values outside 0 to 100 are clamped, not refused: 140 shows 100 and -5 shows 0, and the
    // update still returns true.
    for (Case c : {Case{0, 0}, Case{37, 37}, Case{100, 100}, Case{140, 100}, Case{-5, 0}}) {
        EXPECT_TRUE(m.UpdateCellProgress(0, 6, c.sent));
        EXPECT_EQ(m.GetCell(0, 6)->progress, c.shown) << c.sent;
    }
    EXPECT_TRUE(m.EndCellProgress(0, 6));
    EXPECT_FALSE(m.GetCell(0, 6)->progressActive);
}

TEST(ListCtrlModel, ColumnsAddedLaterReachExistingRows) {
    ListCtrlModel m;
    m.InsertColumn(0, "A", 10, ColumnAlign::Left);
    m.InsertRow(0, "first");
    m.InsertRow(5, "appended");  // past the end: appended
    // Inserting at 0 moves the existing cells right, so "first" is now read from column 1, and
    // both rows gain a cell in the new column 0.
    m.InsertColumn(0, "B", 10, ColumnAlign::Left);
    EXPECT_EQ(m.RowCount(), 2);
    EXPECT_EQ(m.GetCellText(0, 1), "first");
    EXPECT_EQ(m.GetCellText(1, 1), "appended");
    EXPECT_TRUE(m.SetCellText(1, 0, "x"));
    EXPECT_FALSE(m.InsertRow(-1, "bad"));
}
