#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/TextFile.h"

namespace platform {

namespace {

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "a special file";
}

}  // namespace

std::FILE* OpenRegularFile(const std::string& path, uint64_t* size, std::string* kind) {
    // Non-blocking, so that a FIFO without a writer or a device cannot hold the caller; the mode
    // is checked on the descriptor itself, so nothing can be swapped in after the check.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    kind->clear();
    if (fd < 0) {
        struct stat st {};
        // A socket cannot be opened at all; say what it is all the same.
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) *kind = KindOf(st.st_mode);
        return nullptr;
    }
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!regular) *kind = KindOf(st.st_mode);
    const int flags = regular ? ::fcntl(fd, F_GETFL) : -1;
    std::FILE* file = nullptr;
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    *size = static_cast<uint64_t>(st.st_size);
    return file;
}

std::FILE* OpenRegularFileForAppend(const std::string& path, std::string* error) {
    // Non-blocking for the same reason as above: a FIFO with no reader would hold the open.
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int cause = errno;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            *error = path + " is " + KindOf(st.st_mode) + ", not a regular file";
        else
            *error = "cannot open " + path + ": " + std::strerror(cause);
        return nullptr;
    }
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const int flags = regular ? ::fcntl(fd, F_GETFL) : -1;
    std::FILE* file = nullptr;
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) file = ::fdopen(fd, "a");
    if (!file) {
        *error = regular ? "cannot open " + path + ": " + std::strerror(errno)
                         : path + " is " + KindOf(st.st_mode) + ", not a regular file";
        ::close(fd);
    }
    return file;
}

bool AppendRecord(std::FILE* file, const std::string& record) {
    // Past stdio's buffer, which would cut a long record into writes another's could come between.
    if (std::fflush(file) != 0) return false;
    const ssize_t n = ::write(::fileno(file), record.data(), record.size());
    return n == static_cast<ssize_t>(record.size());
}

}  // namespace platform
