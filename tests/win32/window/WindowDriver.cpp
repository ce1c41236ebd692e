// Drives the Windows program as a user would, through its controls by id: answers the startup
// confirmation, ticks devices in the device list, loads a firmware file through the file-open
// dialog, starts Program Device, answers every box the run shows, checks which rows turned green,
// keeps a screenshot of the window and quits.
//
//   window-driver --program EXE --file FIRMWARE --screenshot PNG
//                 [--disabled MAC]... [--click MAC | --click-header]...
//                 [--green MAC]... [--untouched MAC]... [--expect-box TEXT]... [--timeout SECONDS]
//   window-driver --program EXE --columns-only
//
// --disabled: disabled rows; their check box is clicked first and must not change, neither then
// nor by the later clicks. --click, --click-header: clicks, in this order, on a row's check box or
// on the header box of column 0. --green: rows that must end green; --untouched: rows that must
// end without a result colour (disabled rows too). The green rows must be ticked after the clicks,
// the others not, and every row unticked after the run. --expect-box: the boxes the run shows after
// "You are about to Update Device(s)", in order, each given by the start of its text; any other
// box fails the test. After the run, and alone with --columns-only (the window opened, the device
// list filled, Quit), every column of both lists must be wide enough for each of its texts and
// caption lines as the list draws them, at the display's DPI. Every wait is bounded and says what
// it waited for when it times out.
#include <windows.h>
// After windows.h, which they build on.
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Png.h"

namespace {

// Ids the program's dialog template gives its controls, and the standard dialogs' own.
constexpr int kQuit = 1;
constexpr int kProgramDevice = 1005;
constexpr int kStatusLine = 1006;
constexpr int kVerifyDevice = 1007;
constexpr int kLoad = 1008;
constexpr int kFileStatusLine = 1009;
constexpr int kDeviceList = 1024;
constexpr int kFileList = 1025;
constexpr int kMessageBoxText = 0xFFFF;
constexpr int kFileNameCombo = 0x47C;  // cmb13 of the Explorer-style file dialog
constexpr int kFileNameEdit = 0x480;   // edt1 of the older one
constexpr int kColumns = 9;

const COLORREF kGreen = RGB(0, 255, 0);
const COLORREF kRed = RGB(255, 0, 0);

const char* const kConfirmationStart = "WARNING: This operation will disrupt the audio distribution";
const char* const kUpdateQuestion = "You are about to Update Device(s)";
const char* const kTitleStart = "Corvalinta Firmware Updater v";
const char* const kHeaderClick = "the header box";

struct Options {
    std::wstring program;
    std::wstring file;
    std::wstring screenshot;
    std::vector<std::string> disabled;
    std::vector<std::string> clicks;  // MACs, or kHeaderClick
    std::vector<std::string> green;
    std::vector<std::string> untouched;
    std::vector<std::string> expectBoxes;
    double timeout = 20;
    bool columnsOnly = false;
};

PROCESS_INFORMATION g_program{};
std::wstring g_screenshot;

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// Line breaks shown as \n, so that a box's text stays on one line of the log.
std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

void Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::printf("window test: ");
    std::vprintf(format, args);
    std::printf("\n");
    std::fflush(stdout);
    va_end(args);
}

void DescribeWindows();
void SaveScreenshot(HWND window, const std::wstring& path);

[[noreturn]] void Fail(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::printf("window test: FAILED: %s\n", text);
    std::fflush(stdout);
    if (g_program.hProcess) {
        DescribeWindows();
        if (!g_screenshot.empty()) {
            std::wstring path = g_screenshot;
            const size_t dot = path.rfind(L'.');
            path.insert(dot == std::wstring::npos ? path.size() : dot, L"-failed");
            SaveScreenshot(GetDesktopWindow(), path);
        }
        TerminateProcess(g_program.hProcess, 99);
    }
    std::exit(1);
}

std::string ClassName(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return Narrow(name);
}

// WM_GETTEXT is carried across processes by the system; the time-out keeps a hung program from
// hanging the test.
std::string Text(HWND window) {
    if (!window) return {};
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) return {};
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, 2000, &copied))
        return {};
    text.resize(copied);
    return Narrow(text);
}

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

std::vector<HWND> ProgramWindows() {
    struct Search {
        DWORD pid;
        std::vector<HWND> found;
    } search{g_program.dwProcessId, {}};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            if (pid == s->pid && IsWindowVisible(window)) s->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool IsDialog(HWND window) {
    return ClassName(window) == "#32770";
}

HWND FindMainWindow() {
    for (HWND w : ProgramWindows())
        if (IsDialog(w) && GetDlgItem(w, kDeviceList)) return w;
    return nullptr;
}

HWND FindMessageBox() {
    for (HWND w : ProgramWindows())
        if (IsDialog(w) && GetDlgItem(w, kMessageBoxText) && !GetDlgItem(w, kDeviceList)) return w;
    return nullptr;
}

HWND FileNameField(HWND dialog) {
    if (HWND combo = GetDlgItem(dialog, kFileNameCombo)) return combo;
    return GetDlgItem(dialog, kFileNameEdit);
}

HWND FindFileDialog() {
    for (HWND w : ProgramWindows())
        if (IsDialog(w) && FileNameField(w) && GetDlgItem(w, IDOK)) return w;
    return nullptr;
}

void DescribeWindows() {
    for (HWND w : ProgramWindows()) {
        Log("  open window: class %s, title \"%s\"", ClassName(w).c_str(), OneLine(Text(w)).c_str());
        if (HWND text = GetDlgItem(w, kMessageBoxText))
            Log("    box text \"%s\"", OneLine(Text(text)).c_str());
        if (HWND status = GetDlgItem(w, kStatusLine)) Log("    status \"%s\"", OneLine(Text(status)).c_str());
        if (HWND status = GetDlgItem(w, kFileStatusLine))
            Log("    file status \"%s\"", OneLine(Text(status)).c_str());
    }
}

// What a wait saw last, set by its ready() for the time-out message.
std::string g_lastSeen;

// Polls ready() every 50 ms for at most `seconds`; a box the program shows meanwhile, or its end,
// fails the wait unless allowBoxes is set.
void WaitFor(const std::string& what, double seconds, const std::function<bool()>& ready,
             bool allowBoxes = false) {
    g_lastSeen.clear();
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    for (;;) {
        if (ready()) return;
        if (WaitForSingleObject(g_program.hProcess, 0) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(g_program.hProcess, &code);
            g_program.hProcess = nullptr;
            Fail("the program ended (exit code %lu) while the test waited for %s", code, what.c_str());
        }
        if (!allowBoxes)
            if (HWND box = FindMessageBox())
                Fail("the program showed the box \"%s\" while the test waited for %s",
                     OneLine(Text(GetDlgItem(box, kMessageBoxText))).c_str(), what.c_str());
        if (GetTickCount64() > deadline)
            Fail("timed out after %.0f s waiting for %s%s%s", seconds, what.c_str(),
                 g_lastSeen.empty() ? "" : "; last seen: ", g_lastSeen.c_str());
        Sleep(50);
    }
}

// A button press as the button itself carries it out (its own thread sends the command); posted,
// so that a handler that opens a modal dialog does not hold the test.
void Press(HWND dialog, int id, const char* name) {
    HWND button = GetDlgItem(dialog, id);
    if (!button) Fail("the window has no control %d (%s)", id, name);
    if (!IsWindowEnabled(button)) Fail("the button %s (%d) is disabled", name, id);
    PostMessageW(button, BM_CLICK, 0, 0);
}

// Memory in the program's process for the list-view requests, whose pointers are not carried
// across processes.
class RemoteBlock {
public:
    explicit RemoteBlock(size_t size) : size_(size) {
        base_ = VirtualAllocEx(g_program.hProcess, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (!base_) Fail("cannot allocate memory in the program's process (error %lu)", GetLastError());
    }
    ~RemoteBlock() {
        if (g_program.hProcess) VirtualFreeEx(g_program.hProcess, base_, 0, MEM_RELEASE);
    }
    RemoteBlock(const RemoteBlock&) = delete;
    RemoteBlock& operator=(const RemoteBlock&) = delete;

    char* At(size_t offset) const { return static_cast<char*>(base_) + offset; }
    void Write(size_t offset, const void* data, size_t n) {
        SIZE_T done = 0;
        if (offset + n > size_ || !WriteProcessMemory(g_program.hProcess, At(offset), data, n, &done) ||
            done != n)
            Fail("cannot write the program's memory (error %lu)", GetLastError());
    }
    void Read(size_t offset, void* data, size_t n) {
        SIZE_T done = 0;
        if (offset + n > size_ || !ReadProcessMemory(g_program.hProcess, At(offset), data, n, &done) ||
            done != n)
            Fail("cannot read the program's memory (error %lu)", GetLastError());
    }

private:
    void* base_ = nullptr;
    size_t size_;
};

LRESULT SendToList(HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(list, message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &result))
        Fail("the list %d (%s) does not answer (message 0x%x)", GetDlgCtrlID(list), ClassName(list).c_str(),
             message);
    return static_cast<LRESULT>(result);
}

int RowCount(HWND list) {
    return static_cast<int>(SendToList(list, LVM_GETITEMCOUNT, 0, 0));
}

std::string CellText(HWND list, int row, int column) {
    constexpr int kChars = 512;
    RemoteBlock block(sizeof(LVITEMW) + kChars * sizeof(wchar_t));
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iSubItem = column;
    item.pszText = reinterpret_cast<wchar_t*>(block.At(sizeof(LVITEMW)));
    item.cchTextMax = kChars;
    block.Write(0, &item, sizeof item);
    wchar_t terminator = 0;
    block.Write(sizeof(LVITEMW), &terminator, sizeof terminator);
    const LRESULT n =
        SendToList(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(block.At(0)));
    // The count comes from the other process: never read past the block.
    const size_t chars = n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), kChars - 1);
    std::wstring text(chars, L'\0');
    if (chars) block.Read(sizeof(LVITEMW), text.data(), chars * sizeof(wchar_t));
    return Narrow(text);
}

// The cell's rectangle in the list's client coordinates. Sub-item 0 reports the whole row, so
// column 0 is cut to its own width.
RECT CellRect(HWND list, int row, int column) {
    RemoteBlock block(sizeof(RECT));
    RECT rect{};
    rect.top = column;
    rect.left = LVIR_BOUNDS;
    block.Write(0, &rect, sizeof rect);
    if (!SendToList(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row),
                    reinterpret_cast<LPARAM>(block.At(0))))
        Fail("the device list gives no rectangle for row %d, column %d", row, column);
    block.Read(0, &rect, sizeof rect);
    if (column == 0) rect.right = rect.left + static_cast<LONG>(SendToList(list, LVM_GETCOLUMNWIDTH, 0, 0));
    return rect;
}

int FindRow(HWND list, const std::string& mac) {
    const int rows = RowCount(list);
    for (int row = 0; row < rows; ++row)
        if (CellText(list, row, 0) == mac) return row;
    return -1;
}

// A capture of part of the screen, as the user sees it.
struct Capture {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, rows top to bottom

    COLORREF At(int x, int y) const {
        const uint32_t p = pixels[static_cast<size_t>(y - top) * width + (x - left)];
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
};

Capture CaptureScreen(const RECT& area) {
    Capture capture;
    capture.left = area.left;
    capture.top = area.top;
    capture.width = area.right - area.left;
    capture.height = area.bottom - area.top;
    if (capture.width <= 0 || capture.height <= 0) Fail("nothing to capture: an empty rectangle");
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = capture.width;
    info.bmiHeader.biHeight = -capture.height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) Fail("cannot make a bitmap for the capture (error %lu)", GetLastError());
    HGDIOBJ old = SelectObject(memory, bitmap);
    const BOOL copied = BitBlt(memory, 0, 0, capture.width, capture.height, screen, area.left, area.top,
                               SRCCOPY | CAPTUREBLT);
    GdiFlush();
    const size_t count = static_cast<size_t>(capture.width) * capture.height;
    capture.pixels.assign(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + count);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!copied) Fail("cannot copy the screen (error %lu)", GetLastError());
    return capture;
}

RECT ScreenRect(HWND window, RECT rect) {
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

void SaveScreenshot(HWND window, const std::wstring& path) {
    RECT rect{};
    GetWindowRect(window, &rect);
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    rect.left = std::max<LONG>(rect.left, 0);
    rect.top = std::max<LONG>(rect.top, 0);
    rect.right = std::min<LONG>(rect.right, screenWidth);
    rect.bottom = std::min<LONG>(rect.bottom, screenHeight);
    const Capture capture = CaptureScreen(rect);
    std::vector<uint8_t> rgb;
    rgb.reserve(capture.pixels.size() * 3);
    for (uint32_t p : capture.pixels) {
        rgb.push_back(static_cast<uint8_t>(p >> 16));
        rgb.push_back(static_cast<uint8_t>(p >> 8));
        rgb.push_back(static_cast<uint8_t>(p));
    }
    const std::string png = windowtest::EncodePng(capture.width, capture.height, rgb);
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool ok = file != INVALID_HANDLE_VALUE &&
                    WriteFile(file, png.data(), static_cast<DWORD>(png.size()), &written, nullptr) &&
                    written == png.size();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!ok) {
        std::printf("window test: cannot write the screenshot %s (error %lu)\n", Narrow(path).c_str(),
                    GetLastError());
        return;
    }
    Log("screenshot %s (%d x %d)", Narrow(path).c_str(), capture.width, capture.height);
}

// Share of the cell's pixels in exactly this colour, in percent.
int ColourShare(const Capture& capture, const RECT& cell, COLORREF colour) {
    int match = 0, total = 0;
    for (int y = cell.top; y < cell.bottom; ++y)
        for (int x = cell.left; x < cell.right; ++x) {
            if (x < capture.left || y < capture.top || x >= capture.left + capture.width ||
                y >= capture.top + capture.height)
                continue;
            ++total;
            if (capture.At(x, y) == colour) ++match;
        }
    return total ? match * 100 / total : 0;
}

// Real mouse input, through the system's input queue: the list reacts to it exactly as to a mouse.
void MoveTo(POINT screen) {
    SetCursorPos(screen.x, screen.y);
}

void PressMouse() {
    INPUT input[2] = {};
    input[0].type = input[1].type = INPUT_MOUSE;
    input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    if (SendInput(2, input, sizeof(INPUT)) != 2) Fail("cannot send the click (error %lu)", GetLastError());
}

// The check box sits at the left of column 0, vertically centred.
POINT CheckBoxPoint(HWND list, int row) {
    const RECT cell = CellRect(list, row, 0);
    POINT point{cell.left + 3 + 8, (cell.top + cell.bottom) / 2};
    ClientToScreen(list, &point);
    return point;
}

bool SameCapture(const Capture& a, const Capture& b) {
    return a.pixels == b.pixels;
}

RECT RowScreenRect(HWND list, int row) {
    RECT rect = CellRect(list, row, 0);
    rect.right = CellRect(list, row, kColumns - 1).right;
    return ScreenRect(list, rect);
}

// Answers a box: OK when it has one, else Yes; returns its text.
std::string AnswerBox(HWND box) {
    const std::string text = Text(GetDlgItem(box, kMessageBoxText));
    const int answer = GetDlgItem(box, IDOK) ? IDOK : GetDlgItem(box, IDYES) ? IDYES : 0;
    if (!answer) Fail("the box \"%s\" has neither OK nor Yes", OneLine(text).c_str());
    Log("box \"%s\" -> %s", OneLine(text).c_str(), answer == IDOK ? "OK" : "Yes");
    PostMessageW(GetDlgItem(box, answer), BM_CLICK, 0, 0);
    WaitFor(
        "the box \"" + OneLine(text) + "\" to close", 5,
        [box] { return !IsWindow(box) || !IsWindowVisible(box); }, true);
    return text;
}

Options ParseOptions() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::wstring option = argv[i];
        if (option == L"--click-header") {
            options.clicks.push_back(kHeaderClick);
            continue;
        }
        if (option == L"--columns-only") {
            options.columnsOnly = true;
            continue;
        }
        if (i + 1 >= argc) Fail("option %s needs a value", Narrow(option).c_str());
        const std::wstring value = argv[++i];
        if (option == L"--program")
            options.program = value;
        else if (option == L"--file")
            options.file = value;
        else if (option == L"--screenshot")
            options.screenshot = value;
        else if (option == L"--click")
            options.clicks.push_back(Narrow(value));
        else if (option == L"--green")
            options.green.push_back(Narrow(value));
        else if (option == L"--untouched")
            options.untouched.push_back(Narrow(value));
        else if (option == L"--disabled")
            options.disabled.push_back(Narrow(value));
        else if (option == L"--expect-box")
            options.expectBoxes.push_back(Narrow(value));
        else if (option == L"--timeout")
            options.timeout = _wtof(value.c_str());
        else
            Fail("unknown option %s", Narrow(option).c_str());
    }
    LocalFree(argv);
    if (options.program.empty() ||
        (!options.columnsOnly &&
         (options.file.empty() || options.screenshot.empty() || options.green.empty())))
        Fail(
            "usage: window-driver --program EXE --file FIRMWARE --screenshot PNG [--disabled MAC]... "
            "[--click MAC | --click-header]... --green MAC... [--untouched MAC]... [--expect-box TEXT]... "
            "[--timeout SECONDS] | --program EXE --columns-only");
    if (options.timeout <= 0) options.timeout = 20;
    return options;
}

void StartProgram(const Options& options) {
    std::wstring commandLine = L"\"" + options.program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(options.program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &g_program))
        Fail("cannot start %s (error %lu)", Narrow(options.program).c_str(), GetLastError());
    Log("started %s (process %lu)", Narrow(options.program).c_str(), g_program.dwProcessId);
}

HWND OpenMainWindow(const Options& options) {
    HWND box = nullptr;
    WaitFor(
        "the startup confirmation box", options.timeout,
        [&box] {
            box = FindMessageBox();
            if (!box) {
                if (HWND main = FindMainWindow())
                    Fail("the window opened without the confirmation box (status \"%s\")",
                         OneLine(Text(GetDlgItem(main, kStatusLine))).c_str());
            }
            return box != nullptr;
        },
        true);
    const std::string text = Text(GetDlgItem(box, kMessageBoxText));
    if (!StartsWith(text, kConfirmationStart))
        Fail("the first box is not the confirmation: \"%s\"", OneLine(text).c_str());
    if (!GetDlgItem(box, IDCANCEL)) Fail("the confirmation box has no Cancel button");
    AnswerBox(box);

    HWND main = nullptr;
    WaitFor("the main window", options.timeout, [&main] { return (main = FindMainWindow()) != nullptr; });
    const std::string title = Text(main);
    if (!StartsWith(title, kTitleStart)) Fail("the window's title is \"%s\"", title.c_str());
    Log("main window \"%s\"", title.c_str());
    return main;
}

// A ticked box has its mark in the middle, in ink darker than any cell colour; an unticked one is
// blank there.
bool BoxTicked(HWND list, int row) {
    const POINT centre = CheckBoxPoint(list, row);
    const RECT middle{centre.x - 4, centre.y - 4, centre.x + 5, centre.y + 5};
    const Capture capture = CaptureScreen(middle);
    int ink = 0;
    for (uint32_t p : capture.pixels)
        if (((p >> 16) & 0xFF) < 128 && ((p >> 8) & 0xFF) < 128 && (p & 0xFF) < 128) ++ink;
    return ink >= 4;
}

// Every row of `ticked` is ticked and every row of `unticked` is not.
void CheckTicks(HWND list, const std::vector<std::string>& ticked, const std::vector<std::string>& unticked,
                const char* when) {
    for (const auto* group : {&ticked, &unticked})
        for (const std::string& mac : *group) {
            const int row = FindRow(list, mac);
            if (BoxTicked(list, row) != (group == &ticked))
                Fail("the row of %s is %s %s", mac.c_str(), group == &ticked ? "not ticked" : "ticked", when);
        }
}

// The header box sits at the left of header item 0, vertically centred, as the row boxes do.
POINT HeaderBoxPoint(HWND list) {
    HWND header = reinterpret_cast<HWND>(SendToList(list, LVM_GETHEADER, 0, 0));
    if (!header) Fail("the device list has no header");
    RemoteBlock block(sizeof(RECT));
    if (!SendToList(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(block.At(0))))
        Fail("the device list's header gives no rectangle for column 0");
    RECT rect{};
    block.Read(0, &rect, sizeof rect);
    POINT point{rect.left + 3 + 8, (rect.top + rect.bottom) / 2};
    ClientToScreen(header, &point);
    return point;
}

RECT WindowScreenRect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

// Waits until the list looks the same twice, 100 ms apart: a repaint still under way would pass for
// the effect of the next click.
Capture SettledList(HWND list, const std::string& before) {
    Capture last = CaptureScreen(WindowScreenRect(list));
    WaitFor("the device list to settle " + before, 5, [&] {
        Sleep(100);
        Capture now = CaptureScreen(WindowScreenRect(list));
        const bool same = SameCapture(now, last);
        last = std::move(now);
        return same;
    });
    return last;
}

void TickDevices(const Options& options, HWND list) {
    std::vector<std::string> macs = options.disabled;
    for (const auto* group : {&options.clicks, &options.green, &options.untouched})
        for (const std::string& mac : *group)
            if (mac != kHeaderClick) macs.push_back(mac);
    WaitFor("the devices in the device list", options.timeout, [&] {
        const int rows = RowCount(list);
        g_lastSeen = std::to_string(rows) + " rows";
        for (int row = 0; row < rows; ++row) g_lastSeen += (row ? ", " : ": ") + CellText(list, row, 0);
        for (const std::string& mac : macs)
            if (FindRow(list, mac) < 0) return false;
        return true;
    });
    Log("device list: %d rows", RowCount(list));

    // A disabled row neither ticks nor selects on a click, and the header box leaves it alone.
    std::vector<Capture> disabledBefore;
    for (const std::string& mac : options.disabled) {
        const int row = FindRow(list, mac);
        disabledBefore.push_back(CaptureScreen(RowScreenRect(list, row)));
        MoveTo(CheckBoxPoint(list, row));
        PressMouse();
    }
    // Each click must show before the next, and the last before Load: a command posted to the
    // window would otherwise overtake the clicks still in the input queue.
    for (const std::string& target : options.clicks) {
        const bool header = target == kHeaderClick;
        const int row = header ? -1 : FindRow(list, target);
        MoveTo(header ? HeaderBoxPoint(list) : CheckBoxPoint(list, row));
        const Capture before = SettledList(list, "before the click on " + target);
        PressMouse();
        WaitFor("the click on " + target + " to show", 5,
                [&] { return !SameCapture(CaptureScreen(WindowScreenRect(list)), before); });
        Log(header ? "clicked %s" : "clicked the check box of %s", target.c_str());
    }
    SettledList(list, "after the clicks");
    for (size_t i = 0; i < options.disabled.size(); ++i) {
        const int row = FindRow(list, options.disabled[i]);
        if (!SameCapture(CaptureScreen(RowScreenRect(list, row)), disabledBefore[i]))
            Fail("the disabled row of %s (row %d) changed on the clicks", options.disabled[i].c_str(), row);
    }
    std::vector<std::string> unticked = options.untouched;
    unticked.insert(unticked.end(), options.disabled.begin(), options.disabled.end());
    CheckTicks(list, options.green, unticked, "after the clicks");
}

std::wstring FileNamePart(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

void LoadFile(const Options& options, HWND main) {
    Press(main, kLoad, "Load");
    HWND dialog = nullptr;
    WaitFor("the file-open dialog", options.timeout,
            [&dialog] { return (dialog = FindFileDialog()) != nullptr; });
    Log("file-open dialog \"%s\"", Text(dialog).c_str());
    HWND field = FileNameField(dialog);
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(options.file.c_str()),
                        SMTO_ABORTIFHUNG, 2000, &ignored);
    if (Text(field) != Narrow(options.file)) Fail("the file name field does not take the path");
    Press(dialog, IDOK, "Open");
    WaitFor("the file-open dialog to close", options.timeout, [dialog] { return !IsWindow(dialog); });

    const std::string name = Narrow(FileNamePart(options.file));
    HWND files = GetDlgItem(main, kFileList);
    WaitFor("the file list to show " + name, options.timeout, [&] {
        g_lastSeen = RowCount(files) > 0 ? "\"" + CellText(files, 0, 0) + "\"" : "no row";
        return g_lastSeen == "\"" + name + "\"";
    });
    WaitFor("Program Device to be enabled after the load", options.timeout, [main] {
        g_lastSeen = "status \"" + OneLine(Text(GetDlgItem(main, kFileStatusLine))) + "\"";
        return IsWindowEnabled(GetDlgItem(main, kProgramDevice)) != FALSE;
    });
    Log("loaded %s: \"%s\"", name.c_str(), OneLine(Text(GetDlgItem(main, kFileStatusLine))).c_str());
}

void ProgramDevices(const Options& options, HWND main) {
    Press(main, kProgramDevice, "Program Device");
    HWND box = nullptr;
    WaitFor(
        "the question \"You are about to Update Device(s)\"", options.timeout,
        [&box] { return (box = FindMessageBox()) != nullptr; }, true);
    const std::string question = AnswerBox(box);
    if (question != kUpdateQuestion) Fail("the run asked \"%s\" first", OneLine(question).c_str());

    // The run disabled the commands before it asked; they come back when it has ended.
    std::vector<std::string> boxes;
    auto ended = [main] {
        return IsWindowEnabled(GetDlgItem(main, kProgramDevice)) &&
               IsWindowEnabled(GetDlgItem(main, kLoad)) && IsWindowEnabled(GetDlgItem(main, kQuit));
    };
    WaitFor(
        "the run to end (Program Device and Load enabled again)", options.timeout * 3,
        [&] {
            if (HWND next = FindMessageBox()) {
                boxes.push_back(AnswerBox(next));
                return false;
            }
            g_lastSeen = "status \"" + OneLine(Text(GetDlgItem(main, kStatusLine))) + "\"";
            return ended() && !FindMessageBox();
        },
        true);
    Log("run ended: \"%s\"", OneLine(Text(GetDlgItem(main, kStatusLine))).c_str());

    bool asExpected = boxes.size() == options.expectBoxes.size();
    for (size_t i = 0; asExpected && i < boxes.size(); ++i)
        asExpected = StartsWith(boxes[i], options.expectBoxes[i]);
    if (!asExpected) {
        std::string seen, expected;
        for (const std::string& b : boxes) seen += " \"" + OneLine(b) + "\"";
        for (const std::string& b : options.expectBoxes) expected += " \"" + OneLine(b) + "...\"";
        Fail("the run showed the boxes%s instead of%s", seen.empty() ? " (none)" : seen.c_str(),
             expected.empty() ? " none" : expected.c_str());
    }
    if (!IsWindowEnabled(GetDlgItem(main, kVerifyDevice))) Fail("Verify Device stays disabled after the run");
}

void CheckRows(const Options& options, HWND list) {
    struct Expect {
        std::string mac;
        bool green;
    };
    std::vector<Expect> rows;
    for (const std::string& mac : options.green) rows.push_back({mac, true});
    for (const std::string& mac : options.untouched) rows.push_back({mac, false});
    for (const std::string& mac : options.disabled) rows.push_back({mac, false});

    WaitFor(
        "the rows to show their results", options.timeout,
        [&] {
            for (const Expect& e : rows) {
                const int row = FindRow(list, e.mac);
                if (row < 0) {
                    g_lastSeen = e.mac + " is no longer in the list";
                    return false;
                }
                const Capture capture = CaptureScreen(RowScreenRect(list, row));
                for (int column = 0; column < kColumns; ++column) {
                    const RECT cell = ScreenRect(list, CellRect(list, row, column));
                    const int green = ColourShare(capture, cell, kGreen),
                              red = ColourShare(capture, cell, kRed);
                    // Text and the check box cover part of a cell; the background is most of it.
                    const bool ok = e.green ? green >= 40 : green < 5 && red < 5;
                    if (!ok) {
                        g_lastSeen = e.mac + " column " + std::to_string(column) + ": " +
                                     std::to_string(green) + "% green, " + std::to_string(red) + "% red";
                        return false;
                    }
                }
            }
            return true;
        },
        false);
    // A device updated outside the program loop is unticked; the others were never ticked.
    std::vector<std::string> all;
    for (const Expect& e : rows) all.push_back(e.mac);
    CheckTicks(list, {}, all, "after the run");
    for (const Expect& e : rows) {
        const int row = FindRow(list, e.mac);
        std::string cells;
        for (int column = 0; column < kColumns; ++column)
            cells += (column ? " | " : "") + CellText(list, row, column);
        Log("row %d %s: %s", row, e.green ? "green" : "untouched", cells.c_str());
    }
}

// The width LVM_GETSTRINGWIDTH gives for text in the list's own font.
int StringWidth(HWND list, const std::wstring& text) {
    RemoteBlock block((text.size() + 1) * sizeof(wchar_t));
    block.Write(0, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return static_cast<int>(SendToList(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(block.At(0))));
}

std::wstring HeaderText(HWND header, int column) {
    constexpr int kChars = 256;
    RemoteBlock block(sizeof(HDITEMW) + kChars * sizeof(wchar_t));
    HDITEMW item{};
    item.mask = HDI_TEXT;
    item.pszText = reinterpret_cast<wchar_t*>(block.At(sizeof(HDITEMW)));
    item.cchTextMax = kChars;
    block.Write(0, &item, sizeof item);
    wchar_t terminator = 0;
    block.Write(sizeof(HDITEMW), &terminator, sizeof terminator);
    SendToList(header, HDM_GETITEMW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(block.At(0)));
    std::wstring text(kChars, L'\0');
    block.Read(sizeof(HDITEMW), text.data(), (kChars - 1) * sizeof(wchar_t));
    text.resize(wcsnlen(text.c_str(), kChars - 1));
    return text;
}

// Each column leaves room for its widest text as the list draws it: a padding on both sides
// and, in column 0, the check box. The sizes the list uses are at 96 DPI and scale with it.
void CheckColumns(HWND main) {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    auto scaled = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
    for (const int id : {kDeviceList, kFileList}) {
        HWND list = GetDlgItem(main, id);
        HWND header = reinterpret_cast<HWND>(SendToList(list, LVM_GETHEADER, 0, 0));
        const int columns = header ? static_cast<int>(SendToList(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
        for (int c = 0; c < columns; ++c) {
            const int width =
                static_cast<int>(SendToList(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0));
            const int room = width - 2 * scaled(3) - (c == 0 ? 16 + scaled(3) : 0);
            std::vector<std::wstring> texts;
            const std::wstring caption = HeaderText(header, c);
            for (size_t start = 0;;) {
                const size_t end = caption.find(L'\n', start);
                texts.push_back(
                    caption.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
                if (end == std::wstring::npos) break;
                start = end + 1;
            }
            for (int row = 0; row < RowCount(list); ++row) {
                const std::string cell = CellText(list, row, c);
                std::wstring wide(cell.size(), L'\0');
                wide.resize(static_cast<size_t>(
                    MultiByteToWideChar(CP_UTF8, 0, cell.data(), static_cast<int>(cell.size()), wide.data(),
                                        static_cast<int>(wide.size()))));
                texts.push_back(wide);
            }
            for (const std::wstring& text : texts) {
                const int needed = StringWidth(list, text);
                if (needed > room)
                    Fail("at %d DPI column %d of list %d is %d pixels wide: \"%s\" needs %d of the %d inside",
                         dpi, c, id, width, Narrow(text).c_str(), needed, room);
            }
        }
        Log("list %d: %d columns fit their texts at %d DPI", id, columns, dpi);
    }
}

}  // namespace

int main() {
    // Screen sizes as they are, whatever the display's DPI: the program is DPI aware too.
    SetProcessDPIAware();
    const Options options = ParseOptions();
    g_screenshot = options.screenshot;
    StartProgram(options);
    HWND main = OpenMainWindow(options);
    HWND list = GetDlgItem(main, kDeviceList);
    if (options.columnsOnly) {
        WaitFor("the device list to fill", options.timeout, [list] { return RowCount(list) > 0; });
    } else {
        TickDevices(options, list);
        LoadFile(options, main);
        ProgramDevices(options, main);
        CheckRows(options, list);
        SaveScreenshot(main, options.screenshot);
    }
    CheckColumns(main);

    Press(main, kQuit, "Quit");
    WaitFor("the program to end after Quit", options.timeout,
            [] { return WaitForSingleObject(g_program.hProcess, 0) == WAIT_OBJECT_0; });
    DWORD code = 0;
    GetExitCodeProcess(g_program.hProcess, &code);
    CloseHandle(g_program.hThread);
    CloseHandle(g_program.hProcess);
    g_program.hProcess = nullptr;
    if (code != 0) Fail("the program ended with exit code %lu after Quit", code);
    Log("passed");
    return 0;
}
