#include <dlfcn.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/Library.h"

namespace platform {

bool IsAbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return true;
    const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                       path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    return drive || path.rfind("\\\\", 0) == 0;
}

bool IsPrivilegedRun() {
    return geteuid() == 0 || getauxval(AT_SECURE) != 0;
}

namespace {

std::string UnsafeOwner(const std::string& what, const struct stat& st, uid_t user) {
    if (st.st_uid == 0 || st.st_uid == user) return {};
    return what + " is owned by user " + std::to_string(st.st_uid) + ", neither root nor the running user";
}

// Empty when the library file may be loaded by a privileged run.
std::string UnsafeFile(const std::string& at, const struct stat& st, uid_t user) {
    const std::string what = "\"" + at + "\"";
    if (!S_ISREG(st.st_mode)) return what + " is not a regular file";
    if (auto owner = UnsafeOwner(what, st, user); !owner.empty()) return owner;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return what + " is writable by group or others";
    return {};
}

// Empty when a folder may lie above that file; below is the component right under it.
std::string UnsafeFolder(const std::string& at, const struct stat& st, const struct stat& below, uid_t user) {
    const std::string what = "folder \"" + at + "\"";
    if (auto owner = UnsafeOwner(what, st, user); !owner.empty()) return owner;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
    // Others may add to a sticky folder of root's (/tmp) but neither rename nor remove an entry
    // they do not own, so what lies below stays put as long as root or the user owns it.
    const bool stickyOfRoot = (st.st_mode & S_ISVTX) != 0 && st.st_uid == 0;
    if (stickyOfRoot && (below.st_uid == 0 || below.st_uid == user)) return {};
    return what + " is writable by group or others and is not a sticky folder of root's";
}

}  // namespace

std::string LibraryPathRefusal(const std::string& path, bool privileged, uid_t user, std::string* resolved,
                               bool* missing) {
    *missing = false;
    // A relative path would be found through the current folder, which the caller chooses.
    if (path.empty() || path[0] != '/') return "the path is not absolute";
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) == nullptr) {
        *missing = errno == ENOENT || errno == ENOTDIR;
        return std::string("the path cannot be resolved: ") + std::strerror(errno);
    }
    *resolved = buffer;
    if (!privileged) return {};

    // Checked on the resolved path, which is also what gets loaded, so no link can be swapped
    // in between.
    std::string at = *resolved;
    struct stat below {};
    if (stat(at.c_str(), &below) != 0) return "\"" + at + "\" cannot be examined: " + std::strerror(errno);
    if (auto unsafe = UnsafeFile(at, below, user); !unsafe.empty()) return unsafe;
    while (at != "/") {
        const size_t slash = at.find_last_of('/');
        at = slash == 0 ? "/" : at.substr(0, slash);
        struct stat st {};
        if (stat(at.c_str(), &st) != 0)
            return "folder \"" + at + "\" cannot be examined: " + std::strerror(errno);
        if (auto unsafe = UnsafeFolder(at, st, below, user); !unsafe.empty()) return unsafe;
        below = st;
    }
    return {};
}

namespace {
thread_local std::string lastLoadError;
}

std::string PosixLibraryLoader::LastErrorText() const {
    return lastLoadError;
}

void* PosixLibraryLoader::Load(const std::string& path, int* error) {
    refusal_.clear();
    lastLoadError.clear();
    if (path.empty()) {
        lastLoadError = "no path";
        if (error) *error = kLoadModuleNotFound;
        return nullptr;
    }
    std::string resolved;
    bool missing = false;
    std::string refusal = LibraryPathRefusal(path, privileged_, geteuid(), &resolved, &missing);
    if (!refusal.empty()) {
        if (error) *error = missing ? kLoadModuleNotFound : kLoadRefused;
        if (!missing) refusal_ = refusal;
        lastLoadError = path + ": " + refusal;
        return nullptr;
    }
    void* module = dlopen(resolved.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = dlerror();
        lastLoadError = reason ? reason : resolved + ": not a loadable library";
    }
    if (error) *error = module ? kLoadOk : kLoadFailed;
    return module;
}

void* PosixLibraryLoader::GetProcAddress(void* module, const char* name) {
    if (!module) return nullptr;
    return dlsym(module, name);
}

bool PosixLibraryLoader::Free(void* module) {
    return module && dlclose(module) == 0;
}

}  // namespace platform
