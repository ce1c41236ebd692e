/*
 * Wraps the dlopen family behind the loader interface: Load turns a path into a module handle,
 * GetProcAddress looks names up in it and Free gives it back. A failed Load leaves its reason in a
 * per-thread string. The next Load on that thread clears it, so LastErrorText must be read before
 * then.
 */
#include "platform/Library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {
thread_local std::string lastLoadError;
}

std::string PosixLibraryLoader::LastErrorText() const {
    return lastLoadError;
}

void* PosixLibraryLoader::Load(const std::string& path, int* error) {
    struct stat st {};
    lastLoadError.clear();
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        lastLoadError = path + ": " + (path.empty() ? "no path" : std::strerror(errno));
        if (error) *error = kLoadModuleNotFound;
        return nullptr;
    }
    // A path without a '/' would make dlopen search the system folders; keep it to the file named.
    std::string full = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call.
    void* module = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = dlerror();
        lastLoadError = reason ? reason : full + ": not a loadable library";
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
