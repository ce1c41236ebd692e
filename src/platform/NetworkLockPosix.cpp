#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/NetworkLock.h"
#include "platform/StateFolder.h"

namespace platform {

namespace {

constexpr const char* kRunLockFolder = "/run/lock/corvalinta";
constexpr size_t kMaxHolderBytes = 4096;

// A folder only this user or root may change: anyone could have made /run/lock/corvalinta.
bool TrustedFolder(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// CORVALINTA_LOCK_DIR (never in a privileged run), else /run/lock/corvalinta, else the state
// folder's locks/.
std::string LockFolder(std::string* error) {
    if (const char* named = secure_getenv("CORVALINTA_LOCK_DIR"); named && named[0] == '/')
        return MakeFolders(named, error) ? std::string(named) : std::string();
    const bool made = mkdir(kRunLockFolder, 0755) == 0 || errno == EEXIST;
    if (made && TrustedFolder(kRunLockFolder) && access(kRunLockFolder, W_OK) == 0) return kRunLockFolder;
    const std::string folder = StateFolder() + "/locks";
    if (!MakeFolders(folder, error)) return std::string();
    return folder;
}

std::string ReadHolder(int fd) {
    char buffer[kMaxHolderBytes];
    const ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0) return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

struct NetworkLock::Handle {
    int fd = -1;
};

NetworkLock::NetworkLock() : handle_(new Handle) {}
NetworkLock::~NetworkLock() {
    Release();
}

bool NetworkLock::Taken() const {
    return handle_->fd >= 0;
}

LockOutcome NetworkLock::TryTake(const std::string& network, const LockHolder& self, LockHolder* holder,
                                 std::string* error) {
    if (Taken()) return LockOutcome::Taken;
    const std::string folder = LockFolder(error);
    if (folder.empty()) return LockOutcome::Failed;
    const std::string path = folder + "/" + network + ".lock";
    // O_NONBLOCK: something other than a lock file at the path (a FIFO) must not hold the run.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error =
            "cannot open the lock " + path + ": " + (fd < 0 ? std::strerror(errno) : "not a regular file");
        if (fd >= 0) close(fd);
        return LockOutcome::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        *holder = LockHolder();
        ParseLockHolderLine(ReadHolder(fd), holder);
        close(fd);
        if (saved == EWOULDBLOCK) return LockOutcome::Held;
        *error = "cannot lock " + path + ": " + std::strerror(saved);
        return LockOutcome::Failed;
    }
    // Should this fail, the lock holds all the same; only its holder's name is missing.
    const std::string line = LockHolderLine(self);
    [[maybe_unused]] const bool named =
        ftruncate(fd, 0) == 0 && pwrite(fd, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size());
    handle_->fd = fd;
    return LockOutcome::Taken;
}

void NetworkLock::Release() {
    if (handle_->fd < 0) return;
    [[maybe_unused]] const int emptied = ftruncate(handle_->fd, 0);
    close(handle_->fd);
    handle_->fd = -1;
}

}  // namespace platform
