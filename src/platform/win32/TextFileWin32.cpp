#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/TextFile.h"
#include "platform/win32/Win32Platform.h"

namespace platform {

namespace {

// A byte far past any transcript's end: every appender locks it around its write.
constexpr DWORD kAppendLockHigh = 0x40000000;

const char* KindOf(DWORD type) {
    switch (type) {
        case FILE_TYPE_CHAR:
            return "a character device";
        case FILE_TYPE_PIPE:
            return "a pipe";
        default:
            return "a special file";
    }
}

// errno for the reason a CreateFileW failed, as the C runtime's open would set it.
int ErrnoOf(DWORD error) {
    // A file that another program holds open without sharing gives ERROR_SHARING_VIOLATION and
    // thus EACCES; codes not listed become EIO.
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return EACCES;
        default:
            return EIO;
    }
}

}  // namespace

std::FILE* OpenRegularFile(const std::string& path, uint64_t* size, std::string* kind) {
    // With a null return, a filled kind means the path names something other than a regular file;
    // an empty one means that opening failed. *size is written on success only.
    kind->clear();
    const std::wstring wide = Widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // Asked first because CreateFileW, called without backup semantics, refuses a folder with
    // "access denied", which would hide the real reason. A missing file passes on to CreateFileW,
    // which sets the error.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *kind = "a folder";
        return nullptr;
    }
    // Sharing for reading only keeps others from writing or deleting while the stream is open, so
    // *size stays true. If somebody already has the file open for writing, the open fails.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ErrnoOf(GetLastError());
        return nullptr;
    }
    // The type is asked of the open handle, so nothing can be swapped in after the check.
    const DWORD type = GetFileType(handle);
    LARGE_INTEGER length{};
    if (type != FILE_TYPE_DISK || !GetFileSizeEx(handle, &length) || length.QuadPart < 0) {
        if (type != FILE_TYPE_DISK) *kind = KindOf(type);
        CloseHandle(handle);
        return nullptr;
    }
    // From here the descriptor owns the handle; only if this call fails is the handle still ours
    // to close.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "rb");
    if (!file) {
        _close(fd);  // closes the handle too
        return nullptr;
    }
    *size = static_cast<uint64_t>(length.QuadPart);
    return file;
}

std::FILE* OpenRegularFileForAppend(const std::string& path, std::string* error) {
    const std::wstring wide = Widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = path + " is a folder, not a regular file";
        return nullptr;
    }
    // The folder's inherited rights make the file the user's; a reparse point is not followed.
    // Other windows and cvfw runs append to the same transcript, and one of them may rotate it
    // while the rest hold it open: every kind of sharing. FILE_APPEND_DATA without write access
    // makes each write land at the end; reading is needed for the lock AppendRecord takes.
    HANDLE handle = CreateFileW(wide.c_str(), FILE_APPEND_DATA | GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = "cannot open " + path + ": " + std::strerror(ErrnoOf(GetLastError()));
        return nullptr;
    }
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        *error = path + " is " + KindOf(type) + ", not a regular file";
        CloseHandle(handle);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        *error = "cannot open " + path;
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "ab");
    if (!file) {
        _close(fd);  // closes the handle too
        *error = "cannot open " + path;
        return nullptr;
    }
    return file;
}

bool AppendRecord(std::FILE* file, const std::string& record) {
    if (std::fflush(file) != 0) return false;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE) return false;
    // The C runtime writes in pieces of its buffer and, where appending is a seek to the end and
    // a write (Wine), two writers may find the same end: the record goes in one write, with every
    // other appender held off meanwhile.
    OVERLAPPED range{};
    range.OffsetHigh = kAppendLockHigh;
    const bool locked = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &range) != 0;
    LARGE_INTEGER end{};
    SetFilePointerEx(handle, LARGE_INTEGER{}, &end, FILE_END);
    DWORD written = 0;
    const bool whole =
        WriteFile(handle, record.data(), static_cast<DWORD>(record.size()), &written, nullptr) &&
        written == record.size();
    if (locked) UnlockFileEx(handle, 0, 1, 0, &range);
    return whole;
}

}  // namespace platform
