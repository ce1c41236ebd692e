/*
 * Chooses the folder for the program's state and provides what is needed to fill it: a timestamp,
 * folder creation and the writing of new files. StateFolder only composes a path and creates
 * nothing; MakeFolders has to run before WriteNewFile can succeed in a folder that does not exist.
 * Both report failure as false plus a text built by SystemErrorText.
 */
#include <windows.h>

#include <algorithm>
#include <ctime>

#include "platform/StateFolder.h"
#include "platform/UserFiles.h"
#include "platform/win32/Win32Platform.h"

namespace platform {

namespace {

std::string SystemErrorText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result = n && text ? Narrow(text) : "system error " + std::to_string(code);
    LocalFree(text);
    // The full stop goes too, so the text can end a longer message: "Access is denied." plus line
    // break becomes "Access is denied".
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.'))
        result.pop_back();
    return result;
}

}  // namespace

std::string StateFolder() {
    std::string base = UserStateFolder();
    if (base.empty()) {
        wchar_t temp[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
        // A result above MAX_PATH is the size needed, not a length written, so temp must not be
        // read then.
        if (n == 0 || n > MAX_PATH) return "corvalinta";
        base = Narrow(temp);
        // The temp path ends in a backslash: "C:\Temp\" is cut to "C:\Temp" before the next part
        // is joined on.
        if (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
    }
    return base + "\\corvalinta";
}

// Fixed width, 8 digits, T, 6 digits and Z, so sorting the texts sorts by time; no colon, which a
// Windows file name cannot hold.
std::string UtcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_s(&utc, &now);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

bool MakeFolders(const std::string& path, std::string* error) {
    // For "C:\a\b" the scan starts at 3, past the root, and creates "C:\a" at 4 and the whole path
    // at 6, its end.
    size_t start = path.size() >= 3 && path[1] == ':' ? 3 : 1;
    for (size_t at = start; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/' && path[at] != '\\') continue;
        const std::string part = path.substr(0, at);
        if (!CreateDirectoryW(Widen(part).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            *error = "cannot create folder " + part + ": " + SystemErrorText(GetLastError());
            return false;
        }
    }
    // ERROR_ALREADY_EXISTS is also what a plain file of that name gives, so the last part is
    // checked to be a folder.
    const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = path + " is not a folder";
        return false;
    }
    return true;
}

bool WriteNewFile(const std::string& path, const std::string& content, std::string* error) {
    // CREATE_NEW: never over an existing file or through a link someone left there.
    HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot create " + path + ": " + SystemErrorText(GetLastError());
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < content.size()) {
        DWORD written = 0;
        // WriteFile counts in 32 bits; pieces of at most 1 MiB fit whatever the content's size.
        // 2.5 MiB takes three writes if each is complete.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 20));
        // A write that succeeds with zero bytes counts as failure, or the loop would never end.
        ok = WriteFile(file, content.data() + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    // On the disk before the caller relies on it.
    ok = ok && FlushFileBuffers(file);
    // Kept before CloseHandle, which may replace the error code.
    const DWORD saved = GetLastError();
    ok = CloseHandle(file) && ok;
    if (!ok) {
        *error = "cannot write " + path + ": " + SystemErrorText(saved);
        // A partial file would make the next CREATE_NEW fail. It can go only after the close,
        // since the handle shares nothing.
        DeleteFileW(Widen(path).c_str());
        return false;
    }
    return true;
}

}  // namespace platform
