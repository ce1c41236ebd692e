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

// Empty when st may hold code a privileged run executes.
std::string UnsafeOwnerOrMode(const std::string& what, const struct stat& st, uid_t user) {
    if (st.st_uid != 0 && st.st_uid != user)
        return what + " is owned by user " + std::to_string(st.st_uid) +
               ", neither root nor the running user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return what + " is writable by group or others";
    return {};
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
    struct stat st {};
    if (stat(at.c_str(), &st) != 0) return "\"" + at + "\" cannot be examined: " + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "\"" + at + "\" is not a regular file";
    if (auto unsafe = UnsafeOwnerOrMode("\"" + at + "\"", st, user); !unsafe.empty()) return unsafe;
    while (at != "/") {
        const size_t slash = at.find_last_of('/');
        at = slash == 0 ? "/" : at.substr(0, slash);
        if (stat(at.c_str(), &st) != 0)
            return "folder \"" + at + "\" cannot be examined: " + std::strerror(errno);
        if (auto unsafe = UnsafeOwnerOrMode("folder \"" + at + "\"", st, user); !unsafe.empty())
            return unsafe;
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
