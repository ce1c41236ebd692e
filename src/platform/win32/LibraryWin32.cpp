#include <windows.h>

#include "platform/win32/Win32Platform.h"

namespace platform {

// "C:\x" and "C:/x" pass, while "C:x" does not, because it depends on the current folder of that
// drive.
bool IsAbsolutePath(const std::string& path) {
    auto slash = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
        path[1] == ':' && slash(path[2]))
        return true;
    // "\\server\share" counts as absolute too, so Load needs IsNetworkOrDevicePath as a second
    // test to turn it away.
    return path.size() >= 3 && slash(path[0]) && slash(path[1]) && !slash(path[2]);
}

bool IsPrivilegedRun() {
    return Win32Security().IsAdministrator(nullptr, nullptr);
}

std::string Win32ErrorText(unsigned long code, const std::string& insert) {
    wchar_t* text = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = text ? Narrow(text) : std::string();
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    // The inserts ("Bad EXE format for %1.") filled here, where nothing from outside is a format.
    std::string filled;
    for (size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '%' && i + 1 < message.size() && message[i + 1] >= '1' && message[i + 1] <= '9') {
            filled += insert.empty() ? std::string("the file") : insert;
            ++i;
        } else {
            filled += message[i];
        }
    }
    if (filled.empty()) filled = "system error";
    return filled + " (error " + std::to_string(code) + ")";
}

namespace {

// One text per thread, shared by the loader objects used on it: LastErrorText has to be called on
// the thread that called Load.
thread_local std::string lastLoadError;

// LoadLibraryExW of a checked path; *error as Load gives it.
HMODULE LoadChecked(const std::string& path, int* error) {
    // Its own dependencies come from its folder and System32 only; no error box from the system.
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryExW(Widen(path).c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    const DWORD lastError = module ? 0 : GetLastError();
    SetErrorMode(previous);
    if (module) {
        *error = kLoadOk;
        return module;
    }
    *error = lastError == ERROR_MOD_NOT_FOUND ? kLoadModuleNotFound : kLoadFailed;
    // The file is there (it was examined): what is not found is a DLL it needs.
    lastLoadError = Win32ErrorText(lastError, path) +
                    (lastError == ERROR_MOD_NOT_FOUND ? ": a library it depends on is missing" : "");
    return nullptr;
}

}  // namespace

std::string Win32LibraryLoader::LastErrorText() const {
    return lastLoadError;
}

void* Win32LibraryLoader::Load(const std::string& path, int* error) {
    refusal_.clear();
    lastLoadError.clear();
    int ignored = 0;
    if (!error) error = &ignored;
    if (path.empty()) {
        lastLoadError = "no path";
        *error = kLoadModuleNotFound;
        return nullptr;
    }
    // Refused before the file system is asked: a probe of a relative name would ask the current
    // folder, one of a network path the server.
    std::string resolved;
    if (!IsAbsolutePath(path) || IsNetworkOrDevicePath(path)) {
        refusal_ = Win32LibraryPathRefusal(path, false, &resolved);
        lastLoadError = path + ": " + refusal_;
        *error = kLoadRefused;
        return nullptr;
    }
    const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        lastLoadError = Win32ErrorText(GetLastError(), path);
        *error = kLoadModuleNotFound;
        return nullptr;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        lastLoadError = "a folder, not a library";
        *error = kLoadFailed;
        return nullptr;
    }
    if (auto refusal = Win32LibraryPathRefusal(path, privileged_, &resolved); !refusal.empty()) {
        refusal_ = refusal;
        lastLoadError = path + ": " + refusal;
        *error = kLoadRefused;
        return nullptr;
    }
    return reinterpret_cast<void*>(LoadChecked(resolved, error));
}

void* Win32LibraryLoader::GetProcAddress(void* module, const char* name) {
    if (!module || !name) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

bool Win32LibraryLoader::Free(void* module) {
    return module && FreeLibrary(static_cast<HMODULE>(module)) != 0;
}

}  // namespace platform
