#include <windows.h>
// after windows.h
#include <fcntl.h>
#include <io.h>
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
    CoTaskMemFree(folder);
    return result;
}

bool MakeParentFolders(const std::string& path) {
    // Skip the drive ("C:\") or server share ("\\server\share\") at the start.
    size_t start = 1;
    if (path.size() >= 3 && path[1] == ':') start = 3;
    for (size_t slash = path.find_first_of("\\/", start); slash != std::string::npos;
         slash = path.find_first_of("\\/", slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (!CreateDirectoryW(Widen(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            errno = EACCES;
            return false;
        }
    }
    return true;
}

std::FILE* OpenPrivateAppend(const std::string& path) {
    // The folder's inherited rights make the file the user's; a reparse point is not followed.
    HANDLE handle = CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "ab");
    if (!file) _close(fd);
    return file;
}

unsigned long CurrentProcessId() {
    return GetCurrentProcessId();
}

}  // namespace platform
