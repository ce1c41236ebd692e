// The compiled resources of the program (linked into this suite too): dialog 102 as the dialog
// manager reads it and builds it, against MainDialogTemplate(); the pictures; the version.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/win32/Win32Platform.h"
#include "ui/MainDialogTemplate.h"
#include "ui/Resource.h"
// After our headers: <windows.h> would rename their members.
#include <windows.h>
// After windows.h.
#include <commctrl.h>

#undef GetModuleFileName

using platform::ControlKind;
using platform::ControlTemplate;

namespace {

// One item of a DLGTEMPLATEEX, as read from the resource.
struct ItemRecord {
    DWORD style = 0;
    DWORD exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    // Read as a full 32-bit value, but the comparison uses only the low 16 bits, so -1 and 0xFFFF
    // count as the same id.
    int id = 0;
    int classAtom = 0;  // 0x80 Button, 0x81 Edit, 0x82 Static, 0x85 ComboBox; 0 for a name
    std::wstring className;
    // Stays -1 when the title is text, even empty text.
    int titleOrdinal = -1;  // a resource number instead of a text
    std::wstring title;
};

// Filled by ReadDialog. Sizes are in dialog units, and points and face keep their defaults when
// the template has no font block.
struct DialogRecord {
    DWORD style = 0;
    DWORD exStyle = 0;
    int cx = 0, cy = 0;
    std::wstring title;
    int points = 0;
    std::wstring face;
    std::vector<ItemRecord> items;
};

// Reads the variable parts of a template: nothing, an ordinal or a NUL-terminated string.
class Reader {
public:
    // Borrows the bytes without copying them, so they must outlive the reader.
    Reader(const BYTE* data, size_t size) : p_(data), end_(data + size) {}
    // Failure is sticky: once a read runs short this stays false, so a caller may read many fields
    // and check once at the end.
    bool ok() const { return ok_; }
    WORD Word() {
        // Also catches every read after a failure, since Fail() leaves p_ at end_.
        if (end_ - p_ < 2) return Fail();
        WORD v;
        memcpy(&v, p_, 2);
        p_ += 2;
        return v;
    }
    DWORD Dword() {
        WORD lo = Word();
        WORD hi = Word();
        // The low word comes first: bytes 34 12 78 56 give lo 0x1234 and hi 0x5678, so 0x56781234.
        // Separate statements fix the order of the two reads, which two calls inside one argument
        // list would not.
        return MAKELONG(lo, hi);
    }
    std::wstring String() {
        std::wstring s;
        // Consumes the terminating NUL too, so the next read starts at the following field.
        // Truncated data ends the loop as well, with the text gathered so far.
        for (WORD c = Word(); ok_ && c != 0; c = Word()) s.push_back(static_cast<wchar_t>(c));
        return s;
    }
    // Ordinal, or -1 with the string in *text.
    int SzOrOrd(std::wstring* text) {
        // The first word decides the form: 0xFFFF announces an ordinal in the next word, 0 is an
        // empty field, and anything else is already the first character. FFFF 0080 thus returns
        // 0x80.
        WORD first = Word();
        if (first == 0xFFFF) return Word();
        if (first == 0) return -1;
        // Steps back so that String() reads the first character again. A failed read cannot get
        // here: it gave 0 and returned above.
        p_ -= 2;
        *text = String();
        return -1;
    }
    // Alignment counts from the start of the template, so base must be the pointer the reader was
    // built with. Offset 54 moves to 56; offset 56 stays.
    void AlignDword(const BYTE* base) {
        while ((p_ - base) % 4) ++p_;
    }
    void Skip(size_t n) {
        if (static_cast<size_t>(end_ - p_) < n) Fail();
        p_ += n;
    }

private:
    // Moves to the end so that later reads fail too, and returns 0 so that Word() can hand the
    // result straight on.
    WORD Fail() {
        ok_ = false;
        p_ = end_;
        return 0;
    }
    const BYTE* p_;
    const BYTE* end_;
    bool ok_ = true;
};

// Walks the template strictly in field order, because each variable-length part decides where the
// next one begins. Returns false for a missing resource, another template format or truncated
// data. Items are appended, so pass a fresh record; after a failure it may be partly filled.
bool ReadDialog(int id, DialogRecord* out) {
    // The number is written out because RT_DIALOG takes its character type from the UNICODE
    // setting, while FindResourceW needs the wide form.
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5));  // RT_DIALOG
    if (!found) return false;
    HGLOBAL loaded = LoadResource(nullptr, found);
    const auto* base = static_cast<const BYTE*>(LockResource(loaded));
    if (!base) return false;
    Reader r(base, SizeofResource(nullptr, found));
    // Version, then signature: || evaluates left to right, so the two words are read in that
    // order.
    if (r.Word() != 1 || r.Word() != 0xFFFF) return false;  // DLGTEMPLATEEX only
    r.Dword();                                              // help id
    out->exStyle = r.Dword();
    out->style = r.Dword();
    const int count = r.Word();
    // The dialog's x and y, read only to get past them.
    r.Word();
    r.Word();
    // The cast through short keeps the sign: 0xFFFF becomes -1, not 65535.
    out->cx = static_cast<short>(r.Word());
    out->cy = static_cast<short>(r.Word());
    std::wstring ignored;
    r.SzOrOrd(&ignored);  // menu
    r.SzOrOrd(&ignored);  // class
    out->title = r.String();
    // The font fields exist only with the font style; read without it, they would swallow the
    // bytes of the first item.
    if (out->style & (DS_SETFONT | DS_SHELLFONT)) {
        out->points = r.Word();
        r.Word();   // weight
        r.Skip(2);  // italic, charset
        out->face = r.String();
    }
    for (int i = 0; i < count && r.ok(); ++i) {
        // Each item starts on a DWORD boundary, but the text or creation data before it may end
        // between two.
        r.AlignDword(base);
        ItemRecord item;
        r.Dword();  // help id
        item.exStyle = r.Dword();
        item.style = r.Dword();
        item.x = static_cast<short>(r.Word());
        item.y = static_cast<short>(r.Word());
        item.cx = static_cast<short>(r.Word());
        item.cy = static_cast<short>(r.Word());
        item.id = static_cast<int>(r.Dword());
        // FFFF 0082 gives class atom 0x82; a name such as SysListView32 gives -1, stored as atom 0
        // with the name in className.
        const int atom = r.SzOrOrd(&item.className);
        item.classAtom = atom < 0 ? 0 : atom;
        item.titleOrdinal = r.SzOrOrd(&item.title);
        // The inner Word() runs first and gives the byte count of the data after it; zero skips
        // nothing.
        r.Skip(r.Word());  // creation data
        out->items.push_back(item);
    }
    return r.ok();
}

// The system class and its name for each kind.
struct KindClass {
    ControlKind kind;
    int atom;
    const wchar_t* name;
};
// Kinds may share a class, as the two push buttons and the group box do; ExpectStyle tells those
// apart by their type bits. The list view has no predefined atom, so it can match only by name.
constexpr KindClass kClasses[] = {
    {ControlKind::ComboBox, 0x85, L"ComboBox"},
    {ControlKind::PushButton, 0x80, L"Button"},
    {ControlKind::DefaultButton, 0x80, L"Button"},
    {ControlKind::Static, 0x82, L"Static"},
    {ControlKind::Edit, 0x81, L"Edit"},
    {ControlKind::ListView, 0, L"SysListView32"},
    {ControlKind::GroupBox, 0x80, L"Button"},
    {ControlKind::Icon, 0x82, L"Static"},
    {ControlKind::Bitmap, 0x82, L"Static"},
    {ControlKind::WhiteRect, 0x82, L"Static"},
};

// A kind without a row gets the first one, ComboBox, so a new kind needs its own row for the class
// checks to mean anything.
const KindClass& ClassOf(ControlKind kind) {
    for (const KindClass& k : kClasses)
        if (k.kind == kind) return k;
    return kClasses[0];
}

// The style bits each kind must carry, from the template's flags.
void ExpectStyle(const ControlTemplate& spec, DWORD style) {
    using namespace platform;
    const bool centred = spec.style & kStyleCentred;
    EXPECT_TRUE(style & WS_CHILD);
    // Both sides are reduced to bool because the template's flags and the Windows bits are
    // separate sets. Equality also catches a bit that the template does not ask for.
    EXPECT_EQ((style & WS_VISIBLE) != 0, (spec.style & kStyleVisible) != 0);
    EXPECT_EQ((style & WS_TABSTOP) != 0, (spec.style & kStyleTabStop) != 0);
    EXPECT_EQ((style & WS_VSCROLL) != 0, (spec.style & kStyleVScroll) != 0);
    EXPECT_EQ((style & WS_BORDER) != 0, (spec.style & kStyleBorder) != 0);
    switch (spec.kind) {
        case ControlKind::ComboBox:
            // The two low bits form one number, not two flags: CBS_DROPDOWN is 2 and
            // CBS_DROPDOWNLIST is 3, so testing a single bit would confuse them.
            EXPECT_EQ(style & 0x3u, static_cast<DWORD>(CBS_DROPDOWNLIST));
            break;
        case ControlKind::PushButton:
            // Button types are values under a mask. BS_PUSHBUTTON is 0, which a plain bit test
            // could never detect.
            EXPECT_EQ(style & BS_TYPEMASK, static_cast<DWORD>(BS_PUSHBUTTON));
            break;
        case ControlKind::DefaultButton:
            EXPECT_EQ(style & BS_TYPEMASK, static_cast<DWORD>(BS_DEFPUSHBUTTON));
            break;
        case ControlKind::GroupBox:
            EXPECT_EQ(style & BS_TYPEMASK, static_cast<DWORD>(BS_GROUPBOX));
            break;
        case ControlKind::Static:
            // SS_LEFT is 0, so the whole type field is compared; SS_SUNKEN lies outside the mask
            // and needs its own check.
            EXPECT_EQ(style & SS_TYPEMASK, static_cast<DWORD>(centred ? SS_CENTER : SS_LEFT));
            EXPECT_EQ((style & SS_SUNKEN) != 0, (spec.style & kStyleSunken) != 0);
            break;
        case ControlKind::Icon:
            EXPECT_EQ(style & SS_TYPEMASK, static_cast<DWORD>(SS_ICON));
            break;
        case ControlKind::Bitmap:
            EXPECT_EQ(style & SS_TYPEMASK, static_cast<DWORD>(SS_BITMAP));
            break;
        case ControlKind::WhiteRect:
            EXPECT_EQ(style & SS_TYPEMASK, static_cast<DWORD>(SS_WHITERECT));
            break;
        case ControlKind::Edit:
            EXPECT_EQ((style & ES_CENTER) != 0, centred);
            EXPECT_EQ((style & ES_READONLY) != 0, (spec.style & kStyleReadOnly) != 0);
            break;
        case ControlKind::ListView:
            EXPECT_EQ(style & LVS_TYPEMASK, static_cast<DWORD>(LVS_REPORT));
            break;
    }
}

std::wstring ClassName(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// TRUE for WM_INITDIALOG lets the dialog manager set the initial focus; FALSE leaves the other
// messages to its default handling.
INT_PTR CALLBACK QuietProc(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

}  // namespace

TEST(DialogResource, Template102IsTheMainDialogTemplate) {
    const platform::DialogTemplate& t = MainDialogTemplate();
    DialogRecord d;
    ASSERT_TRUE(ReadDialog(t.id, &d)) << "dialog " << t.id << " is not in the resources";

    EXPECT_EQ(d.cx, t.width);
    EXPECT_EQ(d.cy, t.height);
    EXPECT_EQ(d.points, t.fontPoints);
    EXPECT_EQ(platform::Narrow(d.face.c_str()), t.fontName);
    EXPECT_EQ(platform::Narrow(d.title.c_str()), t.title);
    for (DWORD bit : {DWORD(WS_POPUP), DWORD(WS_CAPTION), DWORD(DS_MODALFRAME)})
        EXPECT_TRUE(d.style & bit) << bit;
    // Without WS_VISIBLE the dialog is not shown when created, so the next test can build it
    // unseen.
    for (DWORD bit : {DWORD(WS_SYSMENU), DWORD(WS_MINIMIZEBOX), DWORD(WS_MAXIMIZEBOX), DWORD(WS_VISIBLE)})
        EXPECT_FALSE(d.style & bit) << bit;
    EXPECT_TRUE(d.exStyle & WS_EX_APPWINDOW);

    // Must stop the test on a mismatch, because the loop indexes both lists with one counter.
    // Controls are matched by position, so their order is checked too.
    ASSERT_EQ(d.items.size(), t.controls.size());
    for (size_t i = 0; i < t.controls.size(); ++i) {
        const ControlTemplate& spec = t.controls[i];
        const ItemRecord& item = d.items[i];
        SCOPED_TRACE("control " + std::to_string(i) + " id " + std::to_string(spec.id));
        EXPECT_EQ(static_cast<uint16_t>(item.id), static_cast<uint16_t>(spec.id));
        // The system's own classes may be named or given by their atom.
        const KindClass& cls = ClassOf(spec.kind);
        if (item.classAtom)
            EXPECT_EQ(item.classAtom, cls.atom);
        else
            EXPECT_EQ(_wcsicmp(item.className.c_str(), cls.name), 0)
                << platform::Narrow(item.className.c_str());
        EXPECT_EQ(item.x, spec.x);
        EXPECT_EQ(item.y, spec.y);
        EXPECT_EQ(item.cx, spec.width);
        EXPECT_EQ(item.cy, spec.height);
        // Picture controls carry a resource number in place of their title; the others carry text.
        if (spec.kind == ControlKind::Icon || spec.kind == ControlKind::Bitmap)
            EXPECT_EQ(item.titleOrdinal, spec.resource);
        else
            EXPECT_EQ(platform::Narrow(item.title.c_str()), spec.text);
        ExpectStyle(spec, item.style);
    }
}

TEST(DialogResource, TheDialogManagerBuildsEveryControl) {
    // Registers the list view's window class; creating the dialog would fail if the class of one
    // of its controls were unknown.
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    const platform::DialogTemplate& t = MainDialogTemplate();
    HWND dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(t.id), nullptr, QuietProc, 0);
    ASSERT_NE(dialog, nullptr) << "error " << GetLastError();

    // Enter goes to Quit.
    const LRESULT defId = SendMessageW(dialog, DM_GETDEFID, 0, 0);
    // The high word tells whether there is a default button at all, the low word gives its id.
    EXPECT_EQ(HIWORD(defId), DC_HASDEFID);
    EXPECT_EQ(LOWORD(defId), IDC_QUIT);

    for (const ControlTemplate& spec : t.controls) {
        // GetDlgItem could not tell controls sharing this id apart.
        if (spec.id == platform::kNoControlId) continue;
        SCOPED_TRACE("id " + std::to_string(spec.id));
        HWND control = GetDlgItem(dialog, spec.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(_wcsicmp(ClassName(control).c_str(), ClassOf(spec.kind).name), 0)
            << platform::Narrow(ClassName(control).c_str());
        // Reads the style bit itself: IsWindowVisible would report false for every control while
        // the dialog is hidden.
        EXPECT_EQ((GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0,
                  (spec.style & platform::kStyleVisible) != 0);
        // The dialog manager maps position and size apart.
        RECT position{spec.x, spec.y, 0, 0};
        // Rounding makes the difference: at 6 pixels to 4 units, x 1 and width 1 map to 2 and 2,
        // while one rectangle from 1 to 2 would map to 2 and 3, only 1 wide.
        RECT size{0, 0, spec.width, spec.height};
        MapDialogRect(dialog, &position);
        MapDialogRect(dialog, &size);
        RECT actual;
        GetWindowRect(control, &actual);
        // From screen to the dialog's client coordinates, which the template uses; the RECT is
        // passed as its two corner points.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&actual), 2);
        EXPECT_EQ(actual.left, position.left);
        EXPECT_EQ(actual.top, position.top);
        // A bitmap static takes its picture's size; a closed combo box is one line high (its
        // template height is the dropped list's).
        if (spec.kind == ControlKind::Bitmap) continue;
        // The left edge of size is 0, so its right edge is the width.
        EXPECT_EQ(actual.right - actual.left, size.right);
        if (spec.kind != ControlKind::ComboBox) {
            EXPECT_EQ(actual.bottom - actual.top, size.bottom);
        }
    }
    DestroyWindow(dialog);
}

TEST(DialogResource, PicturesLoad) {
    for (int icon : {IDI_DEVICE, IDI_ADAPTER, IDI_NETWORK})
        for (int side : {16, 32}) {
            HANDLE image =
                LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(icon), IMAGE_ICON, side, side, 0);
            EXPECT_NE(image, nullptr) << "icon " << icon << " at " << side;
            // Loaded without LR_SHARED, so the icon belongs to the caller.
            if (image) DestroyIcon(static_cast<HICON>(image));
        }
    HBITMAP logo = LoadBitmapW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_LOGO));
    EXPECT_NE(logo, nullptr);
    if (logo) DeleteObject(logo);

    // Three 16 x 16 header images on magenta: blank, unticked box, ticked box.
    HBITMAP boxes =
        static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_HEADER_CHECKBOXES),
                                        IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    // LR_CREATEDIBSECTION keeps the picture's own colours instead of mapping them to the
    // display's, which the exact colour checks below rely on.
    ASSERT_NE(boxes, nullptr);
    BITMAP info{};
    GetObjectW(boxes, sizeof(info), &info);
    EXPECT_EQ(info.bmWidth, 48);
    EXPECT_EQ(info.bmHeight, 16);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, boxes);
    const COLORREF magenta = RGB(255, 0, 255);
    EXPECT_EQ(GetPixel(dc, 8, 8), magenta);                  // image 0: nothing drawn
    EXPECT_EQ(GetPixel(dc, 0, 0), magenta);                  // corners stay transparent
    // Image n starts at x = 16 * n, so this is one pixel inside image 1's left edge, halfway down.
    EXPECT_NE(GetPixel(dc, 16 + 1, 8), magenta);             // image 1's frame
    EXPECT_EQ(GetPixel(dc, 16 + 8, 8), RGB(255, 255, 255));  // ... empty inside
    int inked = 0;                                           // image 2's tick
    // Covers offsets 2 to 13 both ways, leaving out the border where the box's frame runs, so that
    // the frame is not counted as tick.
    for (int y = 2; y < 14; ++y)
        for (int x = 32 + 2; x < 32 + 14; ++x)
            if (GetPixel(dc, x, y) == RGB(0, 0, 0)) ++inked;
    EXPECT_GT(inked, 8);
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(boxes);
}

TEST(DialogResource, VersionResourceGivesTheProjectVersionAndTitle) {
    platform::Win32VersionResource resource;
    std::string path;
    ASSERT_TRUE(resource.GetModuleFileName(&path));
    std::string version;
    // The block is named by language 040C and code page 04b0 (1200, Unicode); it must match the
    // block in the resource, or the query finds nothing.
    ASSERT_TRUE(resource.QueryValue(path, "\\StringFileInfo\\040C04b0\\ProductVersion", &version));
    EXPECT_EQ(version, CV_PRODUCT_VERSION);
    std::string fileVersion;
    EXPECT_TRUE(resource.QueryValue(path, "\\StringFileInfo\\040C04b0\\FileVersion", &fileVersion));
    EXPECT_EQ(fileVersion, CV_PRODUCT_VERSION);

    // The title the window builds from it.
    cvtest::UpdaterHarness h;
    // The real version resource goes in with the harness's other services, so the title is built
    // from the compiled version.
    CFirmwareUpdaterDlg dlg(
        UpdaterServices{h.clock, h.registry, h.loader, h.security, h.serviceManager, resource, h.dialog});
    std::string title;
    ASSERT_TRUE(dlg.BuildWindowTitle(&title));
    EXPECT_EQ(title, std::string("Corvalinta Firmware Updater v") + CV_PRODUCT_VERSION);
}
