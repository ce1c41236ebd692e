/*
 * Picks the per-user state folder, creates folders and writes new files so that they last. The
 * functions share no state, but WriteNewFile creates no folders, so MakeFolders has to come first
 * where the folder may be missing. Both report failure through *error, which they leave alone on
 * success.
 */
#include "platform/StateFolder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace platform {

std::string StateFolder() {
    const char* state = secure_getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/corvalinta";
    const char* home = secure_getenv("HOME");
    std::string base = home && home[0] == '/' ? home : "";
    if (base.empty()) {
        if (const passwd* user = getpwuid(geteuid()); user && user->pw_dir) base = user->pw_dir;
    }
    if (base.empty()) base = "/tmp";
    return base + "/.local/state/corvalinta";
}

std::string UtcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

bool MakeFolders(const std::string& path, std::string* error) {
    for (size_t at = 1; at <= path.size(); ++at) {
        // Acts at each '/' and at the end: "/a/b" makes "/a" at 2, then "/a/b" at 4. Starting at 1
        // skips the root slash.
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = "cannot create folder " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    // mkdir also gives EEXIST when a plain file has the name, so the end result is checked here.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = path + " is not a folder";
        return false;
    }
    return true;
}

bool WriteNewFile(const std::string& path, const std::string& content, std::string* error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        // A signal may interrupt the write before any byte is taken; the same range is then tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    // Kept now, since close may overwrite the errno of a failed write or fsync.
    const int saved = errno;
    // close stands first so that it runs even when ok is already false.
    ok = close(fd) == 0 && ok;
    if (!ok) {
        *error = "cannot write " + path + ": " + std::strerror(saved);
        // A partial file left behind would make the next try with this name fail on O_EXCL.
        unlink(path.c_str());
        return false;
    }
    // The folder entry too, so that the file survives a power loss.
    const std::string folder = path.substr(0, path.find_last_of('/'));
    if (const int dir = open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

}  // namespace platform
