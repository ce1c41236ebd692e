/*
 * Loads a whole regular file into a string, with a Windows and a POSIX set of helpers behind the
 * same names. ReadRegularFile opens the path through OpenRegular, which turns away folders, pipes
 * and devices and reports the size; it then holds that size against the caller's bound, allocates
 * exactly that much and fills it piece by piece. The cause of a failure travels through errno, so
 * it has to be saved before a later call can overwrite it.
 */
#include "SimFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vazsim {

namespace {

#ifdef _WIN32

int ReadFd(int fd, char* buffer, size_t size) {
    // The narrowing casts here and in the POSIX twin lose nothing because ReadRegularFile asks for
    // at most 1 MiB at a time.
    return _read(fd, buffer, static_cast<unsigned>(size));
}
void CloseFd(int fd) {
    _close(fd);
}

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

std::wstring Widen(const std::string& text) {
    // The first call only measures. The source length is passed explicitly, so n counts no
    // terminating null; the wstring supplies its own.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// A descriptor of the regular file, or -1 with *kind naming what the path is instead.
int OpenRegular(const std::string& path, uint64_t* size, std::string* kind) {
    const std::wstring wide = Widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // Folders are caught before the open, since CreateFileW without backup semantics would report
    // one merely as access denied.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *kind = "a folder";
        return -1;
    }
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Win32 calls leave errno alone, so the error is translated. Both not-found codes must
        // become ENOENT, from which the caller derives *missing; a sharing violation, for example,
        // ends up as EIO.
        errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
                : error == ERROR_ACCESS_DENIED                                 ? EACCES
                                                                               : EIO;
        return -1;
    }
    const DWORD type = GetFileType(handle);
    LARGE_INTEGER length{};
    if (type != FILE_TYPE_DISK || !GetFileSizeEx(handle, &length) || length.QuadPart < 0) {
        if (type != FILE_TYPE_DISK) *kind = KindOf(type);
        CloseHandle(handle);
        return -1;
    }
    // On success the descriptor owns the handle and CloseFd releases both; the handle is closed
    // directly only when no descriptor was made.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) CloseHandle(handle);
    *size = static_cast<uint64_t>(length.QuadPart);
    return fd;
}

#else

int ReadFd(int fd, char* buffer, size_t size) {
    return static_cast<int>(::read(fd, buffer, size));
}
void CloseFd(int fd) {
    ::close(fd);
}

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a folder";
    return "a special file";
}

int OpenRegular(const std::string& path, uint64_t* size, std::string* kind) {
    // Non-blocking, so that a FIFO without a writer cannot hold the caller; the mode is asked of
    // the open descriptor, so nothing can be swapped in after the check.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Some special files, such as sockets, cannot be opened at all; stat still finds their
        // kind for the message, but may overwrite the errno of the open.
        const int cause = errno;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) *kind = KindOf(st.st_mode);
        errno = cause;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *kind = KindOf(st.st_mode);
        ::close(fd);
        return -1;
    }
    *size = static_cast<uint64_t>(st.st_size);
    return fd;
}

#endif

}  // namespace

bool ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string* content, std::string* error,
                     bool* missing) {
    if (missing) *missing = false;
    uint64_t size = 0;
    std::string kind;
    errno = 0;
    const int fd = OpenRegular(path, &size, &kind);
    if (fd < 0) {
        const int cause = errno != 0 ? errno : ENOENT;
        // A named kind outranks errno: a FIFO that opened normally can leave errno at 0, which
        // becomes ENOENT above, yet it is not reported as missing.
        if (missing) *missing = kind.empty() && cause == ENOENT;
        *error = kind.empty() ? "cannot open " + path + ": " + std::strerror(cause)
                              : path + " is " + kind + ", not a regular file";
        return false;
    }
    if (size > maxBytes) {
        *error = path + " is too large (" + std::to_string(size) + " bytes; at most " +
                 std::to_string(maxBytes) + ")";
        CloseFd(fd);
        return false;
    }
    content->assign(static_cast<size_t>(size), '\0');
    size_t done = 0;
    errno = 0;
    // A read may deliver less than asked, so the loop continues from done. A file of 2.5 MiB takes
    // at least three reads, an empty one none, and bytes appended after the size was taken are
    // ignored.
    while (done < content->size()) {
        const int n = ReadFd(fd, content->data() + done, std::min<size_t>(content->size() - done, 1 << 20));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const int cause = errno;
    CloseFd(fd);
    // End of file leaves errno at 0, which selects the "became shorter" text. *content is already
    // resized and perhaps partly filled here, so it is meaningful only after a true result.
    if (done != content->size()) {
        *error = "cannot read " + path + ": " +
                 (cause != 0 ? std::string(std::strerror(cause)) : "it became shorter while it was read");
        return false;
    }
    return true;
}

}  // namespace vazsim
