// The list-control kit on a real list-view control: the standard requests, clicks through the
// control's own message path, and what the window shows, read back from its pixels.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dialog/ListCtrlModel.h"
#include "platform/win32/Win32ListView.h"

// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

using platform::ColumnAlign;
using platform::ListCtrlModel;
using platform::MakeRgb;
using platform::Win32ListView;

namespace {

// Drives a real report-mode list view through a Win32ListView bound to a ListCtrlModel, and checks
// the result in control messages, model state and pixels. A test changes the model, calls Show to
// refresh and paint, then queries the control or reads its device context. Clicks are posted to
// the control or its header, and the notifications they cause reach ParentProc, which hands them
// to the view of the running fixture. The suite shares one parent window, while the model, view
// and list are built anew for each test.
constexpr int kColumns = 9;
// Zero-based index into kLayout, so the progress tests draw in a cell 50 pixels wide.
constexpr int kProgress = 6;
const wchar_t kParentClass[] = L"CvListViewTestParent";

// Array order is column order. The newline splits a caption into two lines, which the header
// height check relies on.
struct Columns {
    const char* caption;
    int width;
    ColumnAlign align;
};
constexpr Columns kLayout[kColumns] = {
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

// Read at run time, so the pixel checks follow the colour scheme of the machine they run on.
COLORREF Sys(int index) {
    return GetSysColor(index);
}

class ListViewWin32Test : public ::testing::Test {
protected:
    // One top-level window for the suite: under Wine without a window manager, destroying a
    // shown top-level window waits for the X server for seconds.
    static void SetUpTestSuite() {
        // Registers the list-view and header classes, which must exist before SetUp creates a
        // window of class WC_LISTVIEWW.
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&icc);
        WNDCLASSW wc{};
        wc.lpfnWndProc = ParentProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kParentClass;
        // A class brush may be a system colour index plus one; the one keeps index 0 from looking
        // like a null brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        RegisterClassW(&wc);
        // It must be visible for the pixels to be readable, and WS_CLIPCHILDREN keeps its
        // background erase from painting over the list.
        parent_ = CreateWindowExW(0, kParentClass, L"list view test", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN,
                                  0, 0, 900, 320, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }

    static void TearDownTestSuite() {
        if (parent_) DestroyWindow(parent_);
        parent_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(parent_, nullptr);
        // The same string yields the same number in every caller, so ParentProc can recognise the
        // message without a shared constant.
        checkboxMessage_ = RegisterWindowMessageW(L"WM_XLISTCTRL_CHECKBOX_CLICKED");
        // Set before the list exists. Notifications sent during creation still go to
        // DefWindowProcW, because ParentProc also requires view_.
        current_ = this;
        list_ = CreateWindowExW(0, WC_LISTVIEWW, L"",
                                WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | LVS_REPORT, 10, 10, 860, 280,
                                parent_, reinterpret_cast<HMENU>(1024), GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(list_, nullptr);
        SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        model_.SetFullRowSelect(true);
        for (int c = 0; c < kColumns; ++c)
            model_.InsertColumn(c, kLayout[c].caption, kLayout[c].width, kLayout[c].align);
        for (int c = 0; c < kColumns; ++c)
            model_.SetHeaderImage(c, c == 0 ? platform::kHeaderUnticked : platform::kHeaderBlank);
        view_ = std::make_unique<Win32ListView>(list_, model_, lock_);
        view_->onUserChange = [this] { ++userChanges_; };
        Show();
    }

    // The view goes while its window still exists, so notifications from DestroyWindow find no
    // view. Clearing current_ before the last Pump keeps leftover messages away from a fixture
    // that is about to end.
    void TearDown() override {
        view_.reset();
        if (list_) DestroyWindow(list_);
        current_ = nullptr;
        Pump();
    }

    // Windows calls this without an object, so current_ supplies the fixture. When the view
    // handles a notification its result goes straight back to the control; otherwise the default
    // procedure answers.
    static LRESULT CALLBACK ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        ListViewWin32Test* self = current_;
        if (self && message == WM_NOTIFY && self->view_) {
            intptr_t result = 0;
            if (self->view_->OnNotify(reinterpret_cast<const void*>(lParam), &result)) return result;
        }
        // Registration returns 0 on failure, and 0 is also WM_NULL; without the second test such a
        // message would be recorded as a click.
        if (self && message == self->checkboxMessage_ && message != 0) {
            self->boxClicks_.push_back({static_cast<int>(wParam), static_cast<int>(lParam)});
            return 0;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }

    // Empties the queue for all windows of this thread and returns at once when nothing is left,
    // where GetMessageW would wait.
    static void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    // What the dialog does after a model change, then everything painted.
    void Show() {
        view_->Refresh();
        Pump();
        // RDW_UPDATENOW paints before the call returns and RDW_ALLCHILDREN takes in the list and
        // its header, so pixels can be read straight after Show.
        RedrawWindow(parent_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        Pump();
    }

    void AddRows(int n) {
        for (int r = 0; r < n; ++r) {
            model_.InsertRow(r, "02.5C.A7.01.00." + std::to_string(10 + r));
            for (int c = 1; c < kColumns; ++c)
                model_.SetCellText(r, c, "r" + std::to_string(r) + "c" + std::to_string(c));
            // Tick states are 0 for an unticked box, 1 for a ticked one and -1 for a cell with no
            // box.
            model_.SetCellTickState(r, 0, 0);
        }
    }

    // Asks the control, not the model. Text is cut at 63 characters plus the terminator, and the
    // narrowing cast keeps plain ASCII only, which is all the callers compare.
    std::string ItemText(int row, int column) {
        wchar_t buffer[64] = L"";
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = buffer;
        item.cchTextMax = 64;
        SendMessageW(list_, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
        std::string s;
        for (const wchar_t* p = buffer; *p; ++p) s += static_cast<char>(*p);
        return s;
    }

    RECT SubItemRect(int row, int column) {
        RECT r{};
        // The message takes its input through the rectangle it fills: the column goes in top and
        // the wanted part in left.
        r.top = column;
        r.left = LVIR_BOUNDS;
        SendMessageW(list_, LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&r));
        // For column 0 the bounds cover the whole row. The columns add up to 760 pixels, so
        // without this cut a click on the middle of the cell would land near 380, in column 3.
        if (column == 0) r.right = r.left + static_cast<int>(SendMessageW(list_, LVM_GETCOLUMNWIDTH, 0, 0));
        return r;
    }

    // The result is in the header's client coordinates, so clicks and reads that use it must go to
    // Header(), not list_.
    RECT HeaderItemRect(int column) {
        RECT r{};
        SendMessageW(Header(), HDM_GETITEMRECT, column, reinterpret_cast<LPARAM>(&r));
        return r;
    }

    HWND Header() { return reinterpret_cast<HWND>(SendMessageW(list_, LVM_GETHEADER, 0, 0)); }

    // The header sits at the top of the list's client area, so its height is also the y where the
    // rows begin.
    int HeaderBottom() {
        RECT h;
        GetWindowRect(Header(), &h);
        return h.bottom - h.top;
    }

    // Both messages are queued before any is handled. A list view runs its own loop on button-down
    // to detect a drag, and the waiting button-up ends that loop.
    static void Click(HWND window, int x, int y) {
        PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
        Pump();
    }

    void ClickCell(int row, int column) {
        RECT r = SubItemRect(row, column);
        Click(list_, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        Show();
    }

    bool Selected(int row) {
        return SendMessageW(list_, LVM_GETITEMSTATE, row, LVIS_SELECTED) & LVIS_SELECTED;
    }

    // The window's pixels, read back from what it painted.
    struct Pixels {
        // Stored row by row from the top left, so an index divides into x and y by the width of
        // the area.
        std::vector<COLORREF> colors;
        RECT area{};
        // Counts exact matches only. Smoothed glyph edges have blended colours, so text checks ask
        // for more than zero and not for a number.
        int Count(COLORREF c) const {
            int n = 0;
            for (COLORREF p : colors) n += p == c;
            return n;
        }
        // Zero means the area holds nothing but the known colours.
        int CountOther(std::initializer_list<COLORREF> known) const {
            int n = 0;
            for (COLORREF p : colors) {
                bool k = false;
                for (COLORREF c : known) k = k || p == c;
                n += !k;
            }
            return n;
        }
    };
    // Right and bottom are excluded. This reads what is on the window now, so the painting must be
    // finished first; a point outside the client area would come back as CLR_INVALID.
    Pixels Read(HWND window, RECT area) {
        Pixels px;
        px.area = area;
        HDC dc = GetDC(window);
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x) px.colors.push_back(GetPixel(dc, x, y));
        ReleaseDC(window, dc);
        return px;
    }
    COLORREF At(HWND window, int x, int y) {
        HDC dc = GetDC(window);
        COLORREF c = GetPixel(dc, x, y);
        ReleaseDC(window, dc);
        return c;
    }

    static inline HWND parent_ = nullptr;
    static inline ListViewWin32Test* current_ = nullptr;
    // Declared before view_, so the model and the lock are destroyed after the view that was given
    // them.
    ListCtrlModel model_;
    std::recursive_mutex lock_;
    std::unique_ptr<Win32ListView> view_;
    HWND list_ = nullptr;
    UINT checkboxMessage_ = 0;
    std::vector<std::pair<int, int>> boxClicks_;
    int userChanges_ = 0;
};

TEST_F(ListViewWin32Test, StandardRequestsSeeTheModelsRowsAndTexts) {
    AddRows(3);
    Show();
    EXPECT_EQ(SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0), 3);
    EXPECT_EQ(ItemText(0, 0), "02.5C.A7.01.00.10");
    EXPECT_EQ(ItemText(2, 5), "r2c5");
    model_.SetCellText(1, 8, "V01-02");
    Show();
    EXPECT_EQ(ItemText(1, 8), "V01-02");
    EXPECT_TRUE(SendMessageW(list_, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_FULLROWSELECT);

    // A refill with fewer rows, then none.
    model_.ClearRows();
    AddRows(1);
    Show();
    EXPECT_EQ(SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0), 1);
    model_.ClearRows();
    Show();
    EXPECT_EQ(SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0), 0);
}

TEST_F(ListViewWin32Test, EnsureRowVisibleScrollsOnlyOnANewRequest) {
    // A row is at least 18 pixels high, so 40 rows need 720 or more in a 280-pixel window and row
    // 35 starts out of sight.
    AddRows(40);
    Show();
    model_.EnsureRowVisible(35);
    Show();
    const int top = static_cast<int>(SendMessageW(list_, LVM_GETTOPINDEX, 0, 0));
    const int perPage = static_cast<int>(SendMessageW(list_, LVM_GETCOUNTPERPAGE, 0, 0));
    EXPECT_LE(top, 35);
    // The last full row is top + perPage - 1. With top 26 and 10 per page, rows 26 to 35 show and
    // 36 > 35 holds.
    EXPECT_GT(top + perPage, 35);
    // The user scrolls back; a repaint for another change leaves the list where it is.
    SendMessageW(list_, LVM_ENSUREVISIBLE, 0, FALSE);
    model_.SetCellText(3, 1, "x");
    // The request for row 35 has already been served; repeating it on this refresh would move the
    // top index away from 0.
    Show();
    EXPECT_EQ(SendMessageW(list_, LVM_GETTOPINDEX, 0, 0), 0);
}

TEST_F(ListViewWin32Test, HeaderItemsAreTwoLineOwnerDrawnWithTheModelsImages) {
    HWND header = Header();
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), kColumns);
    for (int c = 0; c < kColumns; ++c) {
        HDITEMW item{};
        item.mask = HDI_FORMAT | HDI_IMAGE | HDI_WIDTH;
        SendMessageW(header, HDM_GETITEMW, c, reinterpret_cast<LPARAM>(&item));
        EXPECT_TRUE(item.fmt & HDF_OWNERDRAW) << c;
        // SetUp gave column 0 the unticked image, which must arrive as index 1, and the others the
        // blank one, index 0.
        EXPECT_EQ(item.iImage, c == 0 ? 1 : 0) << c;
        EXPECT_EQ(item.cxy, kLayout[c].width) << c;
    }
    EXPECT_NE(SendMessageW(header, HDM_GETIMAGELIST, 0, 0), 0);

    TEXTMETRICW tm{};
    HDC dc = GetDC(header);
    // A fresh device context holds the system font, so the header's own font must be selected
    // before measuring, and the old one put back before release.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(header, WM_GETFONT, 0, 0)));
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(header, dc);
    EXPECT_GE(HeaderBottom(), 2 * tm.tmHeight);
    // Rows start below the taller header and leave room for a box.
    AddRows(1);
    Show();
    RECT row = SubItemRect(0, 1);
    EXPECT_GE(row.top, HeaderBottom());
    EXPECT_GE(row.bottom - row.top, 18);
}

TEST_F(ListViewWin32Test, ClicksTickOnlyBoxesOfEnabledRows) {
    AddRows(3);
    model_.SetRowEnabled(1, false);
    model_.SetCellTickState(2, 0, -1);  // a row without a box, like the file list's
    Show();
    struct Case {
        int row, column;
        int tickAfter;  // state of (row, 0) after the click
        bool boxMessage;
        bool selected;
    };
    // The cases share one model and run in order: the first click takes (0, 0) from 0 to 1 and the
    // second back to 0, so moving them changes the expected ticks.
    const Case cases[] = {
        {0, 0, 1, true, true},                             // enabled row, the box column
        {0, 0, 0, true, true},                             // again: unticked
        {0, 3, 0, false, true},                            // a cell without a box
        {1, 0, 0, false, false},                           // disabled: neither ticked nor selected
        {1, 4, 0, false, false}, {2, 0, -1, false, true},  // no box in column 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.column);
        boxClicks_.clear();
        LVITEMW clear{};
        clear.stateMask = LVIS_SELECTED;
        // Index -1 addresses all items, and a zero state under the mask deselects them, so a
        // selection from the case before cannot satisfy this one.
        SendMessageW(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
        ClickCell(c.row, c.column);
        EXPECT_EQ(model_.GetCellTickState(c.row, 0), c.tickAfter);
        // The state image index of the control's own check-box convention says the same.
        const auto image = SendMessageW(list_, LVM_GETITEMSTATE, c.row, LVIS_STATEIMAGEMASK) >> 12;
        // The state image index sits in bits 12 to 15 and counts from one: 2 is ticked and gives
        // 1, 1 is unticked and gives 0, and 0 means no box and gives -1.
        EXPECT_EQ(static_cast<int>(image) - 1, c.tickAfter);
        EXPECT_EQ(boxClicks_.size(), c.boxMessage ? 1u : 0u);
        if (c.boxMessage && !boxClicks_.empty()) {
            EXPECT_EQ(boxClicks_[0], std::make_pair(c.row, c.column));
        }
        EXPECT_EQ(Selected(c.row), c.selected);
    }
    EXPECT_GT(userChanges_, 0);
    // A tick set from outside the model is refused.
    LVITEMW tick{};
    tick.stateMask = LVIS_STATEIMAGEMASK;
    // Image 2 is the ticked box. The cases left row 0 unticked, so the control must still report
    // image 1 and the model 0.
    tick.state = INDEXTOSTATEIMAGEMASK(2);
    SendMessageW(list_, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&tick));
    EXPECT_EQ(SendMessageW(list_, LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
    EXPECT_EQ(model_.GetCellTickState(0, 0), 0);
}

TEST_F(ListViewWin32Test, TheControlsOwnSelectionSkipsDisabledRows) {
    AddRows(3);
    model_.SetRowEnabled(2, false);
    Show();
    LVITEMW select{};
    select.stateMask = LVIS_SELECTED;
    select.state = LVIS_SELECTED;
    // No click is involved, so the refusal has to come from the state change itself and not from
    // the mouse handling.
    SendMessageW(list_, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&select));
    EXPECT_FALSE(Selected(2));
    SendMessageW(list_, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&select));
    EXPECT_TRUE(Selected(0));
    // A row disabled while selected loses the selection.
    model_.SetRowEnabled(0, false);
    Show();
    EXPECT_FALSE(Selected(0));
}

TEST_F(ListViewWin32Test, HeaderClickTicksEveryEnabledRow) {
    AddRows(4);
    model_.SetRowEnabled(1, false);
    model_.SetCellTickState(3, 0, -1);
    Show();
    RECT h = HeaderItemRect(0);
    // Ten pixels in is inside the box, whose interior is read below from left + 6 to left + 16.
    Click(Header(), h.left + 10, (h.top + h.bottom) / 2);
    Show();
    EXPECT_EQ(model_.GetCellTickState(0, 0), 1);
    EXPECT_EQ(model_.GetCellTickState(1, 0), 0);  // disabled
    EXPECT_EQ(model_.GetCellTickState(2, 0), 1);
    EXPECT_EQ(model_.GetCellTickState(3, 0), -1);  // no box
    EXPECT_EQ(model_.GetHeaderImage(0), platform::kHeaderTicked);
    HDITEMW item{};
    item.mask = HDI_IMAGE;
    SendMessageW(Header(), HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(item.iImage, platform::kHeaderTicked);
    // The ticked box shows its tick: dark pixels inside the box that the unticked one lacks.
    const int mid = (h.top + h.bottom) / 2;
    // Read before the next click, which repaints the box without its tick.
    Pixels ticked = Read(Header(), {h.left + 6, mid - 5, h.left + 16, mid + 5});
    Click(Header(), h.left + 10, mid);
    Show();
    EXPECT_EQ(model_.GetCellTickState(2, 0), 0);
    Pixels unticked = Read(Header(), {h.left + 6, mid - 5, h.left + 16, mid + 5});
    EXPECT_GT(ticked.Count(RGB(0, 0, 0)), 0);
    EXPECT_EQ(unticked.Count(RGB(0, 0, 0)), 0);
    // A column with the blank image does nothing.
    RECT other = HeaderItemRect(2);
    Click(Header(), (other.left + other.right) / 2, mid);
    Show();
    // The second click on column 0 cleared the ticks, so a 1 here could only come from the click
    // on column 2.
    EXPECT_EQ(model_.GetCellTickState(0, 0), 0);
}

TEST_F(ListViewWin32Test, CellsShowTheModelsBackgroundColours) {
    AddRows(3);
    // Each pair is one colour in the model's form and in Win32's. If red and blue were swapped on
    // the way, the second row would come out blue.
    const std::pair<platform::Rgb, COLORREF> colours[] = {
        {MakeRgb(0, 255, 0), RGB(0, 255, 0)},
        {MakeRgb(255, 0, 0), RGB(255, 0, 0)},
        {MakeRgb(250, 250, 60), RGB(250, 250, 60)},
    };
    for (int r = 0; r < 3; ++r) model_.SetCellColors(r, 3, nullptr, MakeRgb(0, 0, 0), colours[r].first);
    Show();
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        RECT cell = SubItemRect(r, 3);
        // Two opposite corners, just inside the cell and clear of the centred text, show that the
        // fill spans the whole cell.
        EXPECT_EQ(At(list_, cell.left + 2, cell.top + 1), colours[r].second);
        EXPECT_EQ(At(list_, cell.right - 3, cell.bottom - 2), colours[r].second);
        // Black text on the colour, and the default cell beside it keeps the window colour.
        EXPECT_GT(Read(list_, cell).Count(RGB(0, 0, 0)), 0);
        RECT beside = SubItemRect(r, 4);
        EXPECT_EQ(At(list_, beside.left + 2, beside.top + 1), Sys(COLOR_WINDOW));
    }
}

TEST_F(ListViewWin32Test, DisabledRowTextIsGrey) {
    AddRows(2);
    // Both rows get the same blue text, so only the enabled state can explain a difference between
    // them.
    for (int r = 0; r < 2; ++r)
        model_.SetCellColors(r, 2, nullptr, MakeRgb(0, 0, 255), platform::kDefaultColor);
    model_.SetRowEnabled(1, false);
    Show();
    Pixels enabled = Read(list_, SubItemRect(0, 2));
    Pixels disabled = Read(list_, SubItemRect(1, 2));
    EXPECT_GT(enabled.Count(RGB(0, 0, 255)), 0);
    EXPECT_EQ(disabled.Count(RGB(0, 0, 255)), 0);
    EXPECT_GT(disabled.Count(Sys(COLOR_GRAYTEXT)), 0);
}

TEST_F(ListViewWin32Test, ProgressDisplay) {
    AddRows(1);
    model_.SetCellText(0, kProgress, "07");
    Show();
    const COLORREF ground = RGB(224, 224, 224);
    const COLORREF bar = Sys(COLOR_HIGHLIGHT);
    const COLORREF barText = Sys(COLOR_HIGHLIGHTTEXT);
    const COLORREF frame = Sys(COLOR_3DSHADOW);
    struct Case {
        int percent;
        bool leftFilled, rightFilled;
        bool textOnBar, textOnGround;
    };
    // The samples lie 4 pixels from the left and 5 from the right of a 50-pixel cell. At 50
    // percent the bar ends near pixel 25, so the left sample is bar and the right one ground, and
    // the centred text crosses the boundary in two colours.
    const Case cases[] = {
        {0, false, false, false, false},  // the empty frame only
        {50, true, false, true, true},    // text over both parts
        {100, true, true, true, false},
    };
    model_.StartCellProgress(0, kProgress);
    model_.SetCellText(0, kProgress, "08");  // kept for later, not shown meanwhile
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        model_.UpdateCellProgress(0, kProgress, c.percent);
        Show();
        RECT cell = SubItemRect(0, kProgress);
        const int mid = (cell.top + cell.bottom) / 2;
        EXPECT_EQ(At(list_, cell.left + 4, mid), c.leftFilled ? bar : ground);
        EXPECT_EQ(At(list_, cell.right - 5, mid), c.rightFilled ? bar : ground);
        Pixels px = Read(list_, {cell.left + 3, cell.top + 3, cell.right - 3, cell.bottom - 3});
        EXPECT_EQ(px.Count(barText) > 0, c.textOnBar);
        EXPECT_EQ(px.Count(RGB(0, 0, 0)) > 0, c.textOnGround);
        // With no third colour inside the frame, neither a percentage nor the cell's own text is
        // drawn at zero.
        if (c.percent == 0) {
            EXPECT_EQ(px.CountOther({ground, frame}), 0);
        }
    }
    model_.EndCellProgress(0, kProgress);
    // The text set during the progress wins over the earlier "07".
    EXPECT_EQ(model_.GetCellText(0, kProgress), "08");
    Show();
    RECT cell = SubItemRect(0, kProgress);
    Pixels px = Read(list_, cell);
    EXPECT_EQ(px.Count(ground), 0);
    EXPECT_EQ(px.Count(bar), 0);
    EXPECT_GT(px.Count(Sys(COLOR_WINDOWTEXT)), 0);
}

TEST_F(ListViewWin32Test, EmptyListShowsItsTextBelowTheHeader) {
    struct Case {
        int width;
        bool wraps;
    };
    for (const Case& c : {Case{860, false}, Case{150, true}}) {
        SCOPED_TRACE(c.width);
        // SWP_NOMOVE ignores the two zeros, so only the size changes.
        SetWindowPos(list_, nullptr, 0, 0, c.width, 200, SWP_NOMOVE | SWP_NOZORDER);
        Show();
        RECT client;
        GetClientRect(list_, &client);
        const int top = HeaderBottom();
        Pixels gap = Read(list_, {0, top, client.right, top + 10});
        EXPECT_EQ(gap.CountOther({Sys(COLOR_WINDOW)}), 0);
        Pixels area = Read(list_, {0, top + 10, client.right, client.bottom});
        const COLORREF ink = Sys(COLOR_WINDOWTEXT);
        // Without ink the extremes below would keep their starting values and the centring check
        // would mean nothing.
        ASSERT_GT(area.Count(ink), 0);
        // Centred: as much room left of the text as right of it; wrapped into lines when narrow.
        int left = client.right, right = 0, bottom = 0, topInk = client.bottom;
        const int w = client.right;
        for (size_t i = 0; i < area.colors.size(); ++i) {
            if (area.colors[i] == Sys(COLOR_WINDOW)) continue;  // edges of smoothed glyphs count
            // Turns the flat index back into window coordinates. If w is 148, index 300 gives x 4
            // and y two rows below the start of the area.
            const int x = static_cast<int>(i) % w, y = top + 10 + static_cast<int>(i) / w;
            left = std::min(left, x);
            right = std::max(right, x);
            topInk = std::min(topInk, y);
            bottom = std::max(bottom, y);
        }
        // DrawText centres the advance widths; glyph bearings leave a few pixels either way.
        EXPECT_NEAR(left, client.right - 1 - right, 4);
        EXPECT_LT(topInk, top + 10 + 6);
        TEXTMETRICW tm{};
        HDC dc = GetDC(list_);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list_, WM_GETFONT, 0, 0)));
        GetTextMetricsW(dc, &tm);
        SelectObject(dc, old);
        ReleaseDC(list_, dc);
        // The ink of one line spans less than the font height, while a second line pushes the span
        // beyond it.
        EXPECT_EQ(bottom - topInk > tm.tmHeight, c.wraps);
    }
}

TEST_F(ListViewWin32Test, ADisabledListKeepsItsRowsReadableWhileProgressMoves) {
    // A run disables the whole list while the engines report into it.
    AddRows(1);
    Show();
    EnableWindow(list_, FALSE);
    model_.StartCellProgress(0, kProgress);
    model_.UpdateCellProgress(0, kProgress, 50);
    // Show is not used here because it forces a full redraw; UpdateWindow paints only what is
    // already marked invalid.
    view_->Refresh();
    UpdateWindow(list_);
    UpdateWindow(Header());
    RECT cell = SubItemRect(0, kProgress);
    EXPECT_EQ(At(list_, cell.left + 4, (cell.top + cell.bottom) / 2), Sys(COLOR_HIGHLIGHT));
    // Cell text keeps its normal colour in a disabled window, unlike a row disabled in the model;
    // only the header captions turn grey.
    Pixels text = Read(list_, SubItemRect(0, 3));
    EXPECT_GT(text.Count(Sys(COLOR_WINDOWTEXT)), 0);
    EXPECT_EQ(text.Count(Sys(COLOR_GRAYTEXT)), 0);
    RECT h = HeaderItemRect(3);
    Pixels caption = Read(Header(), h);
    EXPECT_GT(caption.Count(Sys(COLOR_GRAYTEXT)), 0);
    EXPECT_EQ(caption.Count(Sys(COLOR_BTNTEXT)), 0);
}

TEST_F(ListViewWin32Test, AViewOutlivingItsControlLeavesItAlone) {
    AddRows(1);
    Show();
    DestroyWindow(list_);
    // Keeps TearDown from destroying the window a second time.
    list_ = nullptr;
    // Nothing tells the view directly, so it has to notice the destruction by itself.
    EXPECT_EQ(view_->Handle(), nullptr);
    model_.SetCellText(0, 1, "x");
    view_->Refresh();
    intptr_t result = 0;
    // The sender handle stays null, which is now equal to Handle(), so comparing the two alone
    // would wrongly accept this notification.
    NMHDR hdr{};
    hdr.code = NM_CUSTOMDRAW;
    EXPECT_FALSE(view_->OnNotify(&hdr, &result));
}

}  // namespace
