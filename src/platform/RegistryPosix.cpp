#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/Registry.h"
#include "platform/Text.h"

namespace platform {

namespace {

// A value is a path: far more than any path, far less than memory.
constexpr size_t kMaxValueBytes = 64 * 1024;

bool SafeComponent(const std::string& part) {
    return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos;
}

// The folder of a key; empty when a part could leave the registry root.
std::string KeyPath(const std::string& root, const std::string& key) {
    std::string path = root + "/HKEY_LOCAL_MACHINE";
    std::stringstream parts(key);
    std::string part;
    while (std::getline(parts, part, '\\')) {
        if (part.empty()) continue;
        if (!SafeComponent(part)) return std::string();
        path += "/" + part;
    }
    return path;
}

// The file of a value; empty when a part could leave the registry root.
std::string ValuePath(const std::string& root, const std::string& key, const std::string& valueName) {
    const std::string folder = KeyPath(root, key);
    if (folder.empty() || !SafeComponent(valueName)) return std::string();
    return folder + "/" + valueName;
}

// Reads a regular file of at most kMaxValueBytes + 1 bytes (one more shows that it is longer).
long ReadValueFile(const std::string& path, std::string* text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? kRegistryNotFound : kRegistryBadValue;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return kRegistryBadValue;
    }
    char chunk[4096];
    while (text->size() <= kMaxValueBytes) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text->append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return kRegistryOk;
}

// One line and its line end, nothing else: a NUL byte or a second line would make the value
// depend on which reader stops where.
bool IsOneLine(std::string* text) {
    if (!text->empty() && text->back() == '\n') text->pop_back();
    if (!text->empty() && text->back() == '\r') text->pop_back();
    return text->find_first_of(std::string("\0\n\r", 3)) == std::string::npos;
}

bool MakeKeyFolders(const std::string& folder, std::string* error) {
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            *error = "cannot create folder " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

long WriteFailure(const std::string& what, const std::string& path, int saved, std::string* error) {
    *error = "cannot " + what + " " + path + ": " + std::strerror(saved);
    return saved == EACCES || saved == EPERM || saved == EROFS ? static_cast<long>(kRegistryDenied) : saved;
}

}  // namespace

std::string PosixRegistry::DefaultRoot() {
    // secure_getenv: a privileged run never takes its library path from the caller's environment.
    const char* env = secure_getenv("CORVALINTA_REGISTRY_ROOT");
    if (env && *env) return env;
    return "/etc/corvalinta/registry";
}

PosixRegistry::PosixRegistry(std::string root) : root_(root.empty() ? DefaultRoot() : std::move(root)) {}

std::string PosixRegistry::Where(const std::string& key, const std::string& valueName) const {
    std::string path = ValuePath(root_, key, valueName);
    return path.empty() ? IRegistry::Where(key, valueName) : path;
}

long PosixRegistry::QueryLocalMachineString(const std::string& key, const std::string& valueName,
                                            char16_t* buffer, size_t capacity) {
    // Key parts become folders; refuse anything that could leave the registry root.
    const std::string path = ValuePath(root_, key, valueName);
    if (path.empty()) return kRegistryNotFound;
    std::string text;
    const long read = ReadValueFile(path, &text);
    if (read != kRegistryOk) return read;
    if (text.size() > kMaxValueBytes) return CopyRegistryString(Utf8ToUtf16(text), buffer, capacity);
    if (!IsOneLine(&text)) return kRegistryBadValue;
    return CopyRegistryString(Utf8ToUtf16(text), buffer, capacity);
}

long PosixRegistry::SetLocalMachineString(const std::string& key, const std::string& valueName,
                                          const std::string& utf8, std::string* error) {
    const std::string path = ValuePath(root_, key, valueName);
    if (path.empty()) {
        *error = "the key or value name leaves the registry folder";
        return kRegistryNotFound;
    }
    if (utf8.find_first_of(std::string("\0\n\r", 3)) != std::string::npos) {
        *error = "a value is one line of text, without NUL bytes";
        return kRegistryBadValue;
    }
    if (!MakeKeyFolders(path.substr(0, path.find_last_of('/')), error)) return kRegistryDenied;
    // A new file renamed over the old one: a reader sees the old value or the new, whole.
    const std::string temporary = path + ".new";
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return WriteFailure("create", temporary, errno, error);
    const std::string line = utf8 + "\n";
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    int saved = written ? 0 : (errno != 0 ? errno : EIO);
    const bool synced = written && fsync(fd) == 0;
    if (written && !synced) saved = errno;
    close(fd);
    if (!synced || rename(temporary.c_str(), path.c_str()) != 0) {
        if (synced) saved = errno;
        unlink(temporary.c_str());
        return WriteFailure("write", path, saved, error);
    }
    return kRegistryOk;
}

long PosixRegistry::DeleteLocalMachineValue(const std::string& key, const std::string& valueName,
                                            std::string* error) {
    const std::string path = ValuePath(root_, key, valueName);
    if (path.empty()) {
        *error = "the key or value name leaves the registry folder";
        return kRegistryNotFound;
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
        return WriteFailure("remove", path, errno, error);
    return kRegistryOk;
}

}  // namespace platform
