// The list-control kit on the list-view common control. The control keeps one item per model row
// with every text a callback, so the model stays the only copy of the cells; rows and header
// items are drawn here (custom draw and owner-drawn header items), clicks go into the model.
#include "platform/win32/Win32ListView.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/Win32Platform.h"

// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

namespace platform {

namespace {

constexpr int kImageSize = 16;
constexpr int kCellPadding = 3;
constexpr int kEmptyTextGap = 10;  // between the header and the empty-list text
constexpr UINT_PTR kListSubclassId = 1;
constexpr UINT_PTR kHeaderSubclassId = 2;
constexpr COLORREF kProgressGround = RGB(224, 224, 224);
constexpr COLORREF kTransparentMagenta = RGB(255, 0, 255);
constexpr int kDesignDpi = 96;  // the model's widths and the sizes above are at this DPI
#ifndef WM_DPICHANGED_AFTERPARENT
#define WM_DPICHANGED_AFTERPARENT 0x02E3
#endif

// The window's DPI: its monitor's on Windows 10 1607 and later, the system's before.
int WindowDpi(HWND window) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow && window) {
        if (const UINT dpi = getDpiForWindow(window); dpi > 0) return static_cast<int>(dpi);
    }
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : kDesignDpi;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kDesignDpi;
}

// Turns a model colour into a GDI one. kDefaultColor is looked up on every call, so a change of
// the system colours shows at the next paint without a sync.
COLORREF ToColorRef(Rgb rgb, int systemColor) {
    if (rgb == kDefaultColor) return GetSysColor(systemColor);
    return RGB(RgbRed(rgb), RgbGreen(rgb), RgbBlue(rgb));
}

// ExtTextOutW with ETO_OPAQUE and no text paints the rectangle in the background colour, which
// saves making and freeing a brush for each cell. The previous background colour is put back for
// the caller.
void Fill(HDC dc, const RECT& r, COLORREF color) {
    COLORREF old = SetBkColor(dc, color);
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
    SetBkColor(dc, old);
}

// Four strips one pixel thick, all inside r. Right and bottom are exclusive, as everywhere in GDI:
// for a rectangle from 0 to 10 the bottom strip covers pixel row 9.
void Frame(HDC dc, const RECT& r, COLORREF color) {
    Fill(dc, {r.left, r.top, r.right, r.top + 1}, color);
    Fill(dc, {r.left, r.bottom - 1, r.right, r.bottom}, color);
    Fill(dc, {r.left, r.top, r.left + 1, r.bottom}, color);
    Fill(dc, {r.right - 1, r.top, r.right, r.bottom}, color);
}

// DrawTextW flags for cells and header captions alike, so that a caption lines up with the column
// below it. Any value other than Centre and Right goes left.
UINT AlignFlags(ColumnAlign align) {
    switch (align) {
        case ColumnAlign::Centre:
            return DT_CENTER;
        case ColumnAlign::Right:
            return DT_RIGHT;
        default:
            return DT_LEFT;
    }
}

int ListViewFormat(ColumnAlign align) {
    switch (align) {
        case ColumnAlign::Centre:
            return LVCFMT_CENTER;
        case ColumnAlign::Right:
            return LVCFMT_RIGHT;
        default:
            return LVCFMT_LEFT;
    }
}

bool IsCheckImage(int image) {
    return image == kHeaderUnticked || image == kHeaderTicked;
}

// The three header images drawn here, for a module without bitmap 137 (a test program).
HBITMAP DrawHeaderImages() {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Compatible with the screen and not with dc: a new memory DC holds a monochrome bitmap, and a
    // bitmap made from it would have no colours and so no magenta to mask.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 3 * kImageSize, kImageSize);
    ReleaseDC(nullptr, screen);
    if (!dc || !bitmap) {
        if (dc) DeleteDC(dc);
        if (bitmap) DeleteObject(bitmap);
        return nullptr;
    }
    HGDIOBJ old = SelectObject(dc, bitmap);
    // The whole strip starts transparent; an image index the loop below does not draw stays blank.
    Fill(dc, {0, 0, 3 * kImageSize, kImageSize}, kTransparentMagenta);
    for (int image = kHeaderUnticked; image <= kHeaderTicked; ++image) {
        // Images lie side by side in index order, which is how the image list cuts the strip:
        // image 2 starts at x = 32.
        const int x = image * kImageSize;
        // A 14-pixel grey square with a 12-pixel white one on top leaves a box with a border of
        // one pixel and a transparent margin of one pixel around it.
        Fill(dc, {x + 1, 1, x + 15, 15}, RGB(80, 80, 80));
        Fill(dc, {x + 2, 2, x + 14, 14}, RGB(255, 255, 255));
        if (image == kHeaderTicked) {
            HPEN pen = CreatePen(PS_SOLID, 2, RGB(0, 0, 0));
            HGDIOBJ oldPen = SelectObject(dc, pen);
            MoveToEx(dc, x + 4, 8, nullptr);
            LineTo(dc, x + 6, 11);
            LineTo(dc, x + 12, 4);
            // A pen cannot be deleted while it is selected, so the old one goes back first.
            SelectObject(dc, oldPen);
            DeleteObject(pen);
        }
    }
    // The bitmap has to leave the DC before it is handed on: a bitmap can be selected into one DC
    // at a time, and the image list needs to read it.
    SelectObject(dc, old);
    DeleteDC(dc);
    return bitmap;
}

// Builds the image list used by both the header and the cell boxes: from the program's bitmap if
// that gives three images, else from the strip drawn above. Returns null if the list itself cannot
// be made; the drawing code then leaves the boxes out. The caller destroys the list.
HIMAGELIST CreateHeaderImages() {
    // ILC_MASK is needed for the transparent colour to have any effect.
    HIMAGELIST images = ImageList_Create(kImageSize, kImageSize, ILC_COLOR24 | ILC_MASK, 3, 3);
    if (!images) return nullptr;
    // Takes ownership of the bitmap. The list copies the pixels, so the bitmap is deleted at once.
    // The number of images follows from the width: a strip of 48 pixels gives three, one of 32
    // gives two and counts as a failure.
    auto add = [&](HBITMAP bitmap) {
        if (!bitmap) return false;
        ImageList_AddMasked(images, bitmap, kTransparentMagenta);
        DeleteObject(bitmap);
        return ImageList_GetImageCount(images) >= 3;
    };
    // Looked up in the program's executable. LR_CREATEDIBSECTION keeps the bitmap's own colours
    // instead of converting them to the display's, so the magenta still matches exactly.
    HBITMAP resource = static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr),
                                                       MAKEINTRESOURCEW(Win32ListView::kHeaderBitmapResource),
                                                       IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (!add(resource)) {
        // A strip that was too short may have left images behind; they would shift the indices of
        // the drawn ones.
        ImageList_RemoveAll(images);
        add(DrawHeaderImages());
    }
    return images;
}

// What the control was last told about a column. SyncColumns compares the model with this and not
// with the control, so a width the user dragged is not taken for a difference.
struct AppliedColumn {
    std::string caption;
    int width = -1;
    int image = kHeaderNoImage;
};

}  // namespace

struct Win32ListView::State {
    State(Win32ListView& o, HWND l, ListCtrlModel& m, std::recursive_mutex& k)
        : owner(o), list(l), model(m), lock(k) {}

    Win32ListView& owner;
    HWND list;
    HWND header = nullptr;
    ListCtrlModel& model;
    std::recursive_mutex& lock;
    UINT checkboxMessage = 0;
    HIMAGELIST images = nullptr;
    HIMAGELIST rowHeight = nullptr;  // an empty small-image list that makes rows fit a box
    int dpi = kDesignDpi;
    int headerHeight = 0;
    std::vector<AppliedColumn> columns;
    std::vector<ListCtrlModel::Row> shown;  // the rows as the control was last told of them
    // The model's request count when Refresh last looked; a different count means a new request to
    // scroll.
    uint64_t ensureRequests = 0;
    // The model's selection as last passed to the control, or made by the control itself after a
    // click. It is not the control's current selection, which the keyboard can move.
    int selected = -1;
    bool fullRowSelect = false;
    // True only while SyncCheckStates is sending, so that OnNotify can tell its own changes of the
    // state image from others, which it refuses.
    bool settingCheckState = false;
    // Differs from every state image index, so an item with this value gets its state sent at the
    // next sync.
    static constexpr int kUnknownCheck = -1;
    std::vector<int> appliedChecks;  // state image index per item, as last set
    // Column lefts (scrolling not applied) and the font, taken once per paint.
    std::vector<int> columnLefts;
    HFONT paintFont = nullptr;
    std::wstring dispText;  // must outlive the LVN_GETDISPINFO answer

    static LRESULT CALLBACK ListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR data);
    static LRESULT CALLBACK HeaderProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                       DWORD_PTR data);

    int Scaled(int pixels) const { return MulDiv(pixels, dpi, kDesignDpi); }
    void ApplyDpi();
    void Detach();
    void UpdateHeaderHeight();
    void LayOut();
    void SyncColumns();
    void SyncRows();
    void SyncCheckStates();
    void SyncSelection();
    void InvalidateRow(int row);
    void PreparePaint();

    void PaintEmpty(HDC dc);
    void DrawRow(HDC dc, int row);
    void DrawCell(HDC dc, const RECT& r, int row, int column, bool selected, bool enabled);
    void DrawProgress(HDC dc, const RECT& r, int percent);
    void DrawHeaderItem(const DRAWITEMSTRUCT& item);

    bool MouseDown(UINT message, LPARAM lParam);
    void HeaderClicked(int column);
    bool GetDispInfo(NMLVDISPINFOW& info);
    bool GetDispInfoA(NMLVDISPINFOA& info);
};

Win32ListView::Win32ListView(void* list, ListCtrlModel& model, std::recursive_mutex& lock)
    : state_(std::make_unique<State>(*this, static_cast<HWND>(list), model, lock)) {
    State& s = *state_;
    s.checkboxMessage = RegisterWindowMessageW(L"WM_XLISTCTRL_CHECKBOX_CLICKED");
    if (!s.list || !IsWindow(s.list)) {
        s.list = nullptr;
        return;
    }
    s.header = reinterpret_cast<HWND>(SendMessageW(s.list, LVM_GETHEADER, 0, 0));
    // A cut cell shows its whole text on hover.
    SendMessageW(s.list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_LABELTIP, LVS_EX_LABELTIP);
    s.images = CreateHeaderImages();
    s.dpi = WindowDpi(s.list);
    s.ApplyDpi();
    SetWindowSubclass(s.list, State::ListProc, kListSubclassId, reinterpret_cast<DWORD_PTR>(&s));
    if (s.header)
        SetWindowSubclass(s.header, State::HeaderProc, kHeaderSubclassId, reinterpret_cast<DWORD_PTR>(&s));
    s.UpdateHeaderHeight();
    s.LayOut();
    Refresh();
}

// Detach comes first: it takes the image lists away from the controls and stops the procedures
// from using the state, after which both can be freed.
Win32ListView::~Win32ListView() {
    state_->Detach();
    if (state_->images) ImageList_Destroy(state_->images);
    if (state_->rowHeight) ImageList_Destroy(state_->rowHeight);
}

void* Win32ListView::Handle() const {
    return state_->list;
}

// Row height and column widths for the window's DPI: the model's widths are at 96.
void Win32ListView::State::ApplyDpi() {
    // Rows tall enough for the box with a pixel above and below, and for the font.
    HIMAGELIST old = rowHeight;
    rowHeight = ImageList_Create(1, Scaled(kImageSize + 2), ILC_COLOR24, 0, 1);
    if (rowHeight) SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(rowHeight));
    if (old) ImageList_Destroy(old);
    for (size_t c = 0; c < columns.size(); ++c) {
        columns[c].width = model.GetColumn(static_cast<int>(c)).width;
        SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(c),
                     MAKELPARAM(Scaled(columns[c].width), 0));
    }
}

// Undoes the constructor's hold on the windows. It runs from the destructor or from the window's
// own destruction, whichever comes first; the null handles at the end make a second call do
// nothing.
void Win32ListView::State::Detach() {
    if (header && IsWindow(header)) {
        RemoveWindowSubclass(header, HeaderProc, kHeaderSubclassId);
        SendMessageW(header, HDM_SETIMAGELIST, 0, 0);
    }
    if (list && IsWindow(list)) {
        RemoveWindowSubclass(list, ListProc, kListSubclassId);
        SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
    }
    header = nullptr;
    list = nullptr;
}

void Win32ListView::State::UpdateHeaderHeight() {
    HWND fontOf = header ? header : list;
    HDC dc = GetDC(fontOf);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(fontOf, WM_GETFONT, 0, 0)));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(fontOf, dc);
    headerHeight = std::max<int>(2 * tm.tmHeight + Scaled(6), kImageSize + Scaled(6));
}

void Win32ListView::State::LayOut() {
    // The control lays out its header (HDM_LAYOUT, answered below) when its size changes.
    RECT client;
    // The size sent is the one the window already has. The message is only there to start a new
    // layout after the header height changed, which by itself changes no size.
    GetClientRect(list, &client);
    SendMessageW(list, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    // Some versions of the control lay out again only on a frame change.
    SetWindowPos(list, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (header) InvalidateRect(header, nullptr, TRUE);
    InvalidateRect(list, nullptr, TRUE);
}

// Brings the control in line with the model. Columns go before rows, because new items get a text
// callback for each column known so far; selection and scrolling go last, because they name items
// that must exist. Cheap when nothing changed, so it can be called after any change of the model.
void Win32ListView::Refresh() {
    State& s = *state_;
    if (!s.list) return;
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.SyncColumns();
    s.SyncRows();
    s.SyncSelection();
    // Only a new request scrolls: the user may have scrolled away from an earlier one.
    const int ensured = s.model.LastEnsuredVisibleRow();
    if (s.model.EnsureRequests() != s.ensureRequests && ensured >= 0 && ensured < s.model.RowCount())
        SendMessageW(s.list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(ensured), FALSE);
    // Taken over even when the row did not exist, so that an old request does not scroll the list
    // later, once enough rows have been added.
    s.ensureRequests = s.model.EnsureRequests();
}

void Win32ListView::State::SyncColumns() {
    if (model.FullRowSelect() != fullRowSelect) {
        fullRowSelect = model.FullRowSelect();
        SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT,
                     fullRowSelect ? LVS_EX_FULLROWSELECT : 0);
    }
    bool headerChanged = false;
    bool anyImage = false;
    for (int c = 0; c < model.ColumnCount(); ++c) {
        const ListCtrlModel::Column& col = model.GetColumn(c);
        anyImage = anyImage || col.headerImage >= 0;
        std::wstring caption = Widen(col.caption);
        if (c >= static_cast<int>(columns.size())) {
            LVCOLUMNW lvc{};
            lvc.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
            lvc.fmt = ListViewFormat(col.align);
            lvc.cx = Scaled(col.width);
            lvc.pszText = caption.data();
            lvc.iSubItem = c;
            if (SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c),
                             reinterpret_cast<LPARAM>(&lvc)) != c)
                return;
            columns.push_back(AppliedColumn{col.caption, col.width, kHeaderNoImage});
            // Every header item is drawn here, so that both lists show two-line captions.
            HDITEMW item{};
            item.mask = HDI_FORMAT;
            SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&item));
            item.fmt |= HDF_OWNERDRAW;
            SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&item));
            headerChanged = true;
        }
        AppliedColumn& applied = columns[static_cast<size_t>(c)];
        // Only a new model width is applied: the user may have dragged the divider.
        if (applied.width != col.width) {
            SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(c), MAKELPARAM(Scaled(col.width), 0));
            applied.width = col.width;
        }
        if (applied.caption != col.caption) {
            HDITEMW item{};
            item.mask = HDI_TEXT;
            item.pszText = caption.data();
            SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&item));
            applied.caption = col.caption;
            headerChanged = true;
        }
        if (applied.image != col.headerImage) {
            HDITEMW item{};
            item.mask = HDI_FORMAT;
            SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&item));
            item.mask = HDI_FORMAT | HDI_IMAGE;
            item.fmt |= HDF_OWNERDRAW;
            if (col.headerImage >= 0) {
                item.fmt |= HDF_IMAGE;
                item.iImage = col.headerImage;
            } else {
                item.fmt &= ~HDF_IMAGE;
                item.iImage = I_IMAGENONE;
            }
            SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&item));
            applied.image = col.headerImage;
            headerChanged = true;
        }
    }
    if (header && anyImage && images &&
        reinterpret_cast<HIMAGELIST>(SendMessageW(header, HDM_GETIMAGELIST, 0, 0)) != images)
        SendMessageW(header, HDM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
    if (header && headerChanged) InvalidateRect(header, nullptr, FALSE);
}

// Evens out the number of items at the end of the list, then finds the rows to repaint by
// comparing with the copy from the last call. Items carry no data of their own, so it does not
// matter which ones are added or removed: going from 5 rows to 3 deletes items 4 and 3, whichever
// rows the model dropped.
void Win32ListView::State::SyncRows() {
    const int rows = model.RowCount();
    int items = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    bool countChanged = items != rows;
    // Each insertion would otherwise update the scroll bars and repaint on its own.
    if (countChanged) SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    // One message instead of one for each item when the list is emptied.
    if (rows == 0 && items > 0) {
        SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
        items = 0;
    }
    while (items > rows) SendMessageW(list, LVM_DELETEITEM, static_cast<WPARAM>(--items), 0);
    // New items start without a state image.
    appliedChecks.resize(static_cast<size_t>(items));
    while (items < rows) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = items;
        item.pszText = LPSTR_TEXTCALLBACKW;
        const int at =
            static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        if (at < 0) break;
        // The insertion sets the callback for column 0 only; each further column needs its own, or
        // its text would stay empty for tips and for anyone reading the control.
        for (int c = 1; c < static_cast<int>(columns.size()); ++c) {
            LVITEMW sub{};
            sub.iSubItem = c;
            sub.pszText = LPSTR_TEXTCALLBACKW;
            SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&sub));
        }
        ++items;
    }
    if (countChanged) SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    // Repaint only the rows whose cells or flag changed: progress moves a hundred times per
    // operation, and a full repaint of a long list for each step flickers.
    std::vector<ListCtrlModel::Row> now(static_cast<size_t>(rows));
    // A full copy, since the model keeps no earlier state to compare with.
    for (int r = 0; r < rows; ++r) now[static_cast<size_t>(r)] = *model.GetRow(r);
    // After a change in the count the rows may have moved, so comparing them by index would say
    // little; everything is repainted.
    if (countChanged || now.size() != shown.size()) {
        InvalidateRect(list, nullptr, TRUE);
    } else {
        for (int r = 0; r < rows; ++r) {
            const ListCtrlModel::Row& a = now[static_cast<size_t>(r)];
            const ListCtrlModel::Row& b = shown[static_cast<size_t>(r)];
            bool same = a.enabled == b.enabled && a.cells.size() == b.cells.size();
            for (size_t c = 0; same && c < a.cells.size(); ++c) {
                const ListCtrlModel::Cell& x = a.cells[c];
                const ListCtrlModel::Cell& y = b.cells[c];
                same = x.text == y.text && x.textColor == y.textColor && x.backColor == y.backColor &&
                       x.check == y.check && x.progressActive == y.progressActive && x.progress == y.progress;
            }
            if (!same) InvalidateRow(r);
        }
    }
    shown = std::move(now);
    SyncCheckStates();
}

// Sends the tick state of column 0 where it differs from the last one sent. A tick state of -1, 0
// or 1 becomes image 0, 1 or 2. An entry is updated only if the control took the change, so a
// failed one is tried again at the next sync.
void Win32ListView::State::SyncCheckStates() {
    // Column 0's box as the item's state image index, the control's own check-box convention
    // (0 none, 1 unticked, 2 ticked), so that standard requests can read it.
    // Only changes are sent: a message costs more than the whole comparison under Wine.
    appliedChecks.resize(static_cast<size_t>(model.RowCount()), kUnknownCheck);
    // The control sends LVN_ITEMCHANGING before SendMessageW returns, so the flag has to be set
    // around the whole loop.
    settingCheckState = true;
    for (int r = 0; r < model.RowCount(); ++r) {
        const int want = model.GetCellTickState(r, 0) + 1;
        if (appliedChecks[static_cast<size_t>(r)] == want) continue;
        LVITEMW item{};
        item.stateMask = LVIS_STATEIMAGEMASK;
        item.state = INDEXTOSTATEIMAGEMASK(want);
        if (SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&item)))
            appliedChecks[static_cast<size_t>(r)] = want;
    }
    settingCheckState = false;
}

void Win32ListView::State::SyncSelection() {
    // The model's selection follows clicks and is cleared by a refill; the control's own
    // selection also follows the keyboard. Disabled rows are never left selected.
    const int sel = model.SelectedRow();
    if (sel != selected) {
        LVITEMW clear{};
        clear.stateMask = LVIS_SELECTED;
        // Item -1 addresses all items at once, so whatever the keyboard had selected is cleared as
        // well.
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
        if (sel >= 0 && sel < model.RowCount()) {
            LVITEMW set{};
            set.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
            set.state = LVIS_SELECTED | LVIS_FOCUSED;
            SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(&set));
        }
        selected = sel;
    }
    int r = -1;
    // The search starts after r, so it begins with item 0 and moves on even when the current item
    // stays selected. Deselecting an item does not disturb it.
    while ((r = static_cast<int>(
                SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(r), LVNI_SELECTED))) >= 0) {
        if (r < model.RowCount() && model.IsRowEnabled(r)) continue;
        LVITEMW clear{};
        clear.stateMask = LVIS_SELECTED;
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&clear));
    }
}

void Win32ListView::State::InvalidateRow(int row) {
    RECT r{};
    // The field is input and output: it names the wanted part of the item before the call and
    // holds the left edge after it.
    r.left = LVIR_BOUNDS;
    if (SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r)))
        InvalidateRect(list, &r, FALSE);
}

// Must run under the lock, as it reads the column count. The lefts have one entry more than there
// are columns, so that each column's right edge is the next entry: widths 40 and 60 give 0, 40,
// 100.
void Win32ListView::State::PreparePaint() {
    const int n = model.ColumnCount();
    columnLefts.assign(static_cast<size_t>(n) + 1, 0);
    for (int c = 0; c < n; ++c)
        columnLefts[static_cast<size_t>(c) + 1] =
            columnLefts[static_cast<size_t>(c)] +
            static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, c, 0));
    paintFont = reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0));
}

void Win32ListView::State::PaintEmpty(HDC dc) {
    RECT client;
    GetClientRect(list, &client);
    int top = 0;
    if (header && IsWindowVisible(header)) {
        RECT h;
        GetWindowRect(header, &h);
        top = h.bottom - h.top;
    }
    RECT area{client.left, top + Scaled(kEmptyTextGap), client.right, client.bottom};
    Fill(dc, {client.left, top, client.right, client.bottom}, GetSysColor(COLOR_WINDOW));
    if (area.bottom <= area.top) return;
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    std::wstring text = Widen(kEmptyText);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
              DT_CENTER | DT_TOP | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
}

// Draws a whole row in place of the control. The caller holds the lock, so the row pointer stays
// valid throughout.
void Win32ListView::State::DrawRow(HDC dc, int row) {
    RECT bounds{};
    bounds.left = LVIR_BOUNDS;
    if (!SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&bounds)))
        return;
    const ListCtrlModel::Row* r = model.GetRow(row);
    if (!r) {
        // The model lost the row before the next Refresh removes the item: nothing stale stays.
        Fill(dc, bounds, GetSysColor(COLOR_WINDOW));
        return;
    }
    // The model may have gained or lost columns since the paint began; the lefts are then measured
    // again so that the loop below stays within them.
    if (columnLefts.size() != static_cast<size_t>(model.ColumnCount()) + 1) PreparePaint();
    const UINT state = static_cast<UINT>(
        SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED | LVIS_FOCUSED));
    // A selection is highlighted while the list has the focus, or at any time if the window style
    // asks for that.
    const bool focused = GetFocus() == list;
    const bool selected =
        (state & LVIS_SELECTED) && (focused || (GetWindowLongW(list, GWL_STYLE) & LVS_SHOWSELALWAYS));
    HGDIOBJ old = SelectObject(dc, paintFont);
    SetBkMode(dc, TRANSPARENT);
    for (int c = 0; c < model.ColumnCount(); ++c) {
        // The item's left edge already includes horizontal scrolling, which is why the stored
        // lefts do not: scrolled by 30, bounds.left is -30 and a column at 40 is drawn at 10.
        const RECT cell{bounds.left + columnLefts[static_cast<size_t>(c)], bounds.top,
                        bounds.left + columnLefts[static_cast<size_t>(c) + 1], bounds.bottom};
        if (cell.right > cell.left) DrawCell(dc, cell, row, c, selected, r->enabled);
    }
    if (focused && (state & LVIS_FOCUSED)) {
        // The focus rectangle is drawn with the DC's text and background colours, and the last
        // cell may have left any text colour there.
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkColor(dc, RGB(255, 255, 255));
        DrawFocusRect(dc, &bounds);
    }
    SelectObject(dc, old);
}

void Win32ListView::State::DrawCell(HDC dc, const RECT& r, int row, int column, bool selected, bool enabled) {
    const ListCtrlModel::Cell* cell = model.GetCell(row, column);
    if (!cell) {
        // A row without cell data: the window's colours and nothing in it.
        Fill(dc, r, GetSysColor(COLOR_WINDOW));
        return;
    }
    const bool coloured = cell->backColor != kDefaultColor;
    // The window colours whether or not the list is enabled: a run disables the list, and its
    // rows must stay readable while the progress moves.
    COLORREF back = ToColorRef(cell->backColor, COLOR_WINDOW);
    COLORREF fore = ToColorRef(cell->textColor, COLOR_WINDOWTEXT);
    if (selected && !coloured) {
        back = GetSysColor(COLOR_HIGHLIGHT);
        fore = GetSysColor(COLOR_HIGHLIGHTTEXT);
    }
    if (!enabled) fore = GetSysColor(COLOR_GRAYTEXT);
    Fill(dc, r, back);
    if (cell->progressActive) {
        DrawProgress(dc, r, cell->progress);
        return;
    }
    RECT text{r.left + Scaled(kCellPadding), r.top, r.right - Scaled(kCellPadding), r.bottom};
    if (cell->check >= 0 && images) {
        const int y = r.top + (r.bottom - r.top - kImageSize) / 2;
        ImageList_Draw(images, cell->check ? kHeaderTicked : kHeaderUnticked, dc, text.left, y,
                       ILD_TRANSPARENT);
        text.left += kImageSize + Scaled(3);
    }
    if (text.right <= text.left || cell->text.empty()) return;
    SetTextColor(dc, fore);
    std::wstring s = Widen(cell->text);
    DrawTextW(dc, s.c_str(), static_cast<int>(s.size()), &text,
              AlignFlags(model.GetColumn(column).align) | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS |
                  DT_NOPREFIX);
}

void Win32ListView::State::DrawProgress(HDC dc, const RECT& r, int percent) {
    const int margin = Scaled(2);
    RECT bar{r.left + margin, r.top + margin, r.right - margin, r.bottom - margin};
    if (bar.right <= bar.left || bar.bottom <= bar.top) return;
    Fill(dc, bar, kProgressGround);
    Frame(dc, bar, GetSysColor(COLOR_3DSHADOW));
    if (percent <= 0) return;
    RECT inner{bar.left + 1, bar.top + 1, bar.right - 1, bar.bottom - 1};
    const int filled = (inner.right - inner.left) * std::min(percent, 100) / 100;
    RECT done{inner.left, inner.top, inner.left + filled, inner.bottom};
    Fill(dc, done, GetSysColor(COLOR_HIGHLIGHT));
    // The text twice, each time clipped to one part, so that it reads over both.
    wchar_t text[8];
    const int n = swprintf(text, 8, L"%d%%", std::min(percent, 100));
    RECT rest{done.right, inner.top, inner.right, inner.bottom};
    const std::pair<const RECT*, COLORREF> parts[] = {{&done, GetSysColor(COLOR_HIGHLIGHTTEXT)},
                                                      {&rest, RGB(0, 0, 0)}};
    for (const auto& [part, color] : parts) {
        if (part->right <= part->left) continue;
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, part->left, part->top, part->right, part->bottom);
        SetTextColor(dc, color);
        DrawTextW(dc, text, n, &inner, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        RestoreDC(dc, saved);
    }
}

void Win32ListView::State::DrawHeaderItem(const DRAWITEMSTRUCT& item) {
    HDC dc = item.hDC;
    RECT r = item.rcItem;
    const int column = static_cast<int>(item.itemID);
    Fill(dc, r, GetSysColor(COLOR_BTNFACE));
    RECT edge = r;
    DrawEdge(dc, &edge, (item.itemState & ODS_SELECTED) ? BDR_SUNKENOUTER : BDR_RAISEDINNER,
             BF_RECT | BF_SOFT);
    if (column < 0 || column >= model.ColumnCount()) return;
    const ListCtrlModel::Column& col = model.GetColumn(column);
    RECT text{r.left + Scaled(kCellPadding), r.top + 1, r.right - Scaled(kCellPadding), r.bottom - 1};
    // The blank image takes no room, so that narrow columns keep their captions.
    if (IsCheckImage(col.headerImage) && images) {
        const int y = r.top + (r.bottom - r.top - kImageSize) / 2;
        ImageList_Draw(images, col.headerImage, dc, text.left, y, ILD_TRANSPARENT);
        text.left += kImageSize + Scaled(3);
    }
    if (text.right <= text.left) return;
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(header, WM_GETFONT, 0, 0)));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(IsWindowEnabled(list) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    // Two lines at most, each cut to the column.
    std::wstring caption = Widen(col.caption);
    std::vector<std::wstring> lines;
    for (size_t start = 0; lines.size() < 2;) {
        const size_t end = caption.find(L'\n', start);
        lines.push_back(caption.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    const int lineHeight = tm.tmHeight;
    int y = text.top + (text.bottom - text.top - lineHeight * static_cast<int>(lines.size())) / 2;
    for (const std::wstring& line : lines) {
        RECT lr{text.left, y, text.right, y + lineHeight};
        DrawTextW(dc, line.c_str(), static_cast<int>(line.size()), &lr,
                  AlignFlags(col.align) | DT_SINGLELINE | DT_TOP | DT_END_ELLIPSIS | DT_NOPREFIX);
        y += lineHeight;
    }
    SelectObject(dc, old);
}

// Handles a button press before the control does. True means the press is used up and must not
// reach the control; false lets it go on, also after the model has been changed, so that the
// control does its own selecting and focusing.
bool Win32ListView::State::MouseDown(UINT message, LPARAM lParam) {
    LVHITTESTINFO hit{};
    // The coordinates are signed: they can be negative while the mouse is captured, and without
    // the cast they would become large positive numbers.
    hit.pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    const int row =
        static_cast<int>(SendMessageW(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    if (row < 0 || hit.iItem < 0) return false;
    bool flipped = false;
    bool changed = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (row >= model.RowCount()) return false;
        // A disabled row neither ticks nor selects: the control never sees the click.
        if (!model.IsRowEnabled(row)) {
            // The control would have taken the focus itself on a press, but it never gets this
            // one.
            SetFocus(list);
            return true;
        }
        // Right clicks come here only for the check of disabled rows. A double click counts like a
        // press, because Windows sends it in place of the second one and quick clicks on a box
        // would otherwise lose every other tick.
        if (message != WM_LBUTTONDOWN && message != WM_LBUTTONDBLCLK) return false;
        const uint64_t before = model.Revision();
        flipped = model.ClickCell(row, hit.iSubItem);
        // The revision also catches changes other than a tick, for which ClickCell's result alone
        // would not be enough.
        changed = model.Revision() != before;
        // The control selects the row itself; the model's selection is already the same.
        selected = model.SelectedRow();
    }
    if (changed) {
        // Outside the block above, so this method no longer holds the lock when foreign code runs
        // in the callback or the parent; neither can keep a worker waiting for the model through
        // it. The control is updated first, so the callback finds it current.
        owner.Refresh();
        if (owner.onUserChange) owner.onUserChange();
    }
    if (flipped)
        SendMessageW(GetParent(list), checkboxMessage, static_cast<WPARAM>(row),
                     static_cast<LPARAM>(hit.iSubItem));
    return false;
}

// Called after the control has processed the click. As in MouseDown, the lock covers only the
// change to the model, not the callback.
void Win32ListView::State::HeaderClicked(int column) {
    bool changed = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        changed = model.ClickHeader(column);
    }
    if (changed) {
        owner.Refresh();
        if (owner.onUserChange) owner.onUserChange();
    }
}

// Supplies a cell's text to the control, whose items hold callbacks only. False means that no text
// was asked for.
bool Win32ListView::State::GetDispInfo(NMLVDISPINFOW& info) {
    if (!(info.item.mask & LVIF_TEXT)) return false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        dispText = Widen(model.GetCellText(info.item.iItem, info.item.iSubItem));
    }
    if (info.item.pszText && info.item.pszText != LPSTR_TEXTCALLBACKW && info.item.cchTextMax > 0) {
        // One place is kept for the terminating null: with room for 5 characters, a text of 10 is
        // cut to 4.
        const size_t n = std::min(dispText.size(), static_cast<size_t>(info.item.cchTextMax - 1));
        std::copy_n(dispText.data(), n, info.item.pszText);
        info.item.pszText[n] = 0;
    } else {
        // No buffer of the caller's to fill, so it is pointed at dispText, which stays valid until
        // the next request replaces it.
        info.item.pszText = dispText.data();
    }
    return true;
}

// The ANSI form answers only into a buffer the caller provides. There is no narrow counterpart of
// dispText to point at, so without a buffer the request is left unanswered.
bool Win32ListView::State::GetDispInfoA(NMLVDISPINFOA& info) {
    if (!(info.item.mask & LVIF_TEXT) || !info.item.pszText || info.item.pszText == LPSTR_TEXTCALLBACKA ||
        info.item.cchTextMax <= 0)
        return false;
    std::string text;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        text = model.GetCellText(info.item.iItem, info.item.iSubItem);
    }
    const std::wstring wide = Widen(text);
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()),
                                      info.item.pszText, info.item.cchTextMax - 1, nullptr, nullptr);
    info.item.pszText[std::max(n, 0)] = 0;
    return true;
}

LRESULT CALLBACK Win32ListView::State::ListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                                UINT_PTR, DWORD_PTR data) {
    State& s = *reinterpret_cast<State*>(data);
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
            if (s.MouseDown(message, lParam)) return 0;
            break;
        case WM_PAINT:
        case WM_PRINTCLIENT: {
            bool empty;
            {
                std::lock_guard<std::recursive_mutex> guard(s.lock);
                empty = s.model.RowCount() == 0;
            }
            if (!empty) break;
            if (message == WM_PRINTCLIENT) {
                s.PaintEmpty(reinterpret_cast<HDC>(wParam));
                return 0;
            }
            PAINTSTRUCT ps;
            HDC dc = wParam ? reinterpret_cast<HDC>(wParam) : BeginPaint(hwnd, &ps);
            s.PaintEmpty(dc);
            if (!wParam) EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (item && item->CtlType == ODT_HEADER && item->hwndItem == s.header) {
                std::lock_guard<std::recursive_mutex> guard(s.lock);
                s.DrawHeaderItem(*item);
                return TRUE;
            }
            break;
        }
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr && hdr->hwndFrom == s.header &&
                (hdr->code == HDN_ITEMCLICKW || hdr->code == HDN_ITEMCLICKA)) {
                const LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
                s.HeaderClicked(reinterpret_cast<const NMHEADERW*>(lParam)->iItem);
                return result;
            }
            break;
        }
        case WM_ENABLE:
            // The header's captions follow the list's state; the control repaints only itself.
            if (s.header) InvalidateRect(s.header, nullptr, FALSE);
            break;
        case WM_SETFONT: {
            const LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
            s.UpdateHeaderHeight();
            s.LayOut();
            return result;
        }
        case WM_DPICHANGED_AFTERPARENT: {
            // Moved to a monitor of another scale (the dialog has scaled itself and its font).
            const LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
            s.dpi = WindowDpi(hwnd);
            s.ApplyDpi();
            s.UpdateHeaderHeight();
            s.LayOut();
            return result;
        }
        case WM_DESTROY:
        case WM_NCDESTROY:
            // Before the control frees its image lists: the row-height list is ours.
            s.Detach();
            break;
        default:
            break;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

// Changes a single message: the answer to HDM_LAYOUT, by which the header tells the list how high
// it is and where the rows begin.
LRESULT CALLBACK Win32ListView::State::HeaderProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                                  UINT_PTR, DWORD_PTR data) {
    State& s = *reinterpret_cast<State*>(data);
    if (message == HDM_LAYOUT) {
        const LRESULT result = DefSubclassProc(hwnd, message, wParam, lParam);
        auto* layout = reinterpret_cast<HDLAYOUT*>(lParam);
        // Room for the two-line captions.
        if (result && layout && layout->pwpos && layout->prc && layout->pwpos->cy > 0) {
            layout->pwpos->cy = s.headerHeight;
            // The rows' area has to start where the header ends: a header at 0 with a height of 32
            // moves its top to 32. Changing only one of the two would leave a gap or an overlap.
            layout->prc->top = layout->pwpos->y + s.headerHeight;
        }
        return result;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

// To be called by the parent for its WM_NOTIFY messages. When it returns true, the value in result
// has to be given back to the control; when false, the notification is for others to handle and
// result is untouched.
bool Win32ListView::OnNotify(const void* nmhdr, intptr_t* result) {
    State& s = *state_;
    const auto* hdr = static_cast<const NMHDR*>(nmhdr);
    if (!s.list || !hdr || hdr->hwndFrom != s.list || !result) return false;
    switch (hdr->code) {
        case NM_CUSTOMDRAW: {
            auto* draw = const_cast<NMLVCUSTOMDRAW*>(reinterpret_cast<const NMLVCUSTOMDRAW*>(hdr));
            if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
                std::lock_guard<std::recursive_mutex> guard(s.lock);
                // Once per paint and before any row: DrawRow relies on the lefts and the font
                // taken here.
                s.PreparePaint();
                *result = CDRF_NOTIFYITEMDRAW;
                return true;
            }
            if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
                std::lock_guard<std::recursive_mutex> guard(s.lock);
                // The row is complete after this, so the control is told to skip its own drawing.
                s.DrawRow(draw->nmcd.hdc, static_cast<int>(draw->nmcd.dwItemSpec));
                *result = CDRF_SKIPDEFAULT;
                return true;
            }
            *result = CDRF_DODEFAULT;
            return true;
        }
        case LVN_GETDISPINFOW:
            if (!s.GetDispInfo(*const_cast<NMLVDISPINFOW*>(reinterpret_cast<const NMLVDISPINFOW*>(hdr))))
                return false;
            *result = 0;
            return true;
        case LVN_GETDISPINFOA:
            if (!s.GetDispInfoA(*const_cast<NMLVDISPINFOA*>(reinterpret_cast<const NMLVDISPINFOA*>(hdr))))
                return false;
            *result = 0;
            return true;
        case LVN_ITEMCHANGING: {
            const auto* change = reinterpret_cast<const NMLISTVIEW*>(hdr);
            // An item of -1 means all items at once, as in the clearing done by SyncSelection, and
            // is let through.
            if (!(change->uChanged & LVIF_STATE) || change->iItem < 0) return false;
            // The state image mirrors the model; a tick comes from a click, never from outside.
            if (((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK) && !s.settingCheckState) {
                *result = TRUE;
                return true;
            }
            // The keyboard must not select a disabled row either.
            if (!(change->uNewState & LVIS_SELECTED) || (change->uOldState & LVIS_SELECTED)) return false;
            std::lock_guard<std::recursive_mutex> guard(s.lock);
            // Only the step from unselected to selected gets here. Deselecting always passes,
            // which SyncSelection needs to clear a row that was disabled while selected.
            if (change->iItem >= s.model.RowCount() || s.model.IsRowEnabled(change->iItem)) return false;
            *result = TRUE;
            return true;
        }
        default:
            return false;
    }
}

}  // namespace platform
