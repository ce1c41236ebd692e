#include <windows.h>

#include "platform/win32/Win32Platform.h"

namespace platform {

bool IsAbsolutePath(const std::string& path) {
    auto slash = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
        path[1] == ':' && slash(path[2]))
        return true;
    return path.size() >= 3 && slash(path[0]) && slash(path[1]) && !slash(path[2]);
}

void* Win32LibraryLoader::Load(const std::string& path, int* error) {
    refusal_.clear();
    // A relative name would be looked up along the search path (and a probe of it would ask the
    // current folder): refused before the file system is asked, as on Linux.
    if (!path.empty() && !IsAbsolutePath(path)) {
        refusal_ = "the path is not absolute";
        if (error) *error = kLoadRefused;
        return nullptr;
    }
    const std::wstring wide = Widen(path);
    const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (error) *error = kLoadModuleNotFound;
        return nullptr;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (error) *error = kLoadFailed;
        return nullptr;
    }
    // Its own dependencies come from its folder and System32 only; no error box from the system.
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryExW(wide.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    DWORD lastError = module ? 0 : GetLastError();
    SetErrorMode(previous);
    if (error) {
        if (module)
            *error = kLoadOk;
        else
            *error = lastError == ERROR_MOD_NOT_FOUND ? kLoadModuleNotFound : kLoadFailed;
    }
    return reinterpret_cast<void*>(module);
}

void* Win32LibraryLoader::GetProcAddress(void* module, const char* name) {
    if (!module || !name) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

bool Win32LibraryLoader::Free(void* module) {
    return module && FreeLibrary(static_cast<HMODULE>(module)) != 0;
}

}  // namespace platform
