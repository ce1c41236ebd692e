/*
 * Finds the user's local application data folder and creates the folders leading to a file. An
 * empty result or false reports failure.
 */
#include <windows.h>
// after windows.h
#include <shlobj.h>

#include <cerrno>

#include "platform/UserFiles.h"
#include "platform/win32/Win32Platform.h"

namespace platform {

std::string UserStateFolder() {
    PWSTR folder = nullptr;
    std::string result;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder) == S_OK && folder)
        result = Narrow(folder);
    // Needed whatever the call returned; null is accepted.
    CoTaskMemFree(folder);
    return result;
}

bool MakeParentFolders(const std::string& path) {
    // Skip the drive ("C:\") or server share ("\\server\share\") at the start.
    size_t start = 1;
    if (path.size() >= 3 && path[1] == ':') start = 3;
    // Only parts followed by a slash are created: "C:\a\b.txt" makes "C:\a" and leaves the file
    // name alone.
    for (size_t slash = path.find_first_of("\\/", start); slash != std::string::npos;
         slash = path.find_first_of("\\/", slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (!CreateDirectoryW(Widen(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            // One errno for whatever reason CreateDirectoryW gave.
            errno = EACCES;
            return false;
        }
    }
    return true;
}

unsigned long CurrentProcessId() {
    return GetCurrentProcessId();
}

}  // namespace platform
