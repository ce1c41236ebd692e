#include <windows.h>

#include <vector>

// The interface's member keeps its own name, not the ANSI/wide macro of <windows.h>.
#undef GetModuleFileName

#include "platform/BuiltinVersionResource.h"
#include "platform/win32/Win32Platform.h"

namespace platform {

bool Win32VersionResource::GetModuleFileName(std::string* path) {
    wchar_t buffer[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    buffer[MAX_PATH - 1] = 0;
    // A path cut to the buffer is no path of this program.
    if (n == 0 || n >= MAX_PATH) return false;
    *path = Narrow(buffer);
    return true;
}

bool BuiltinVersionResource::GetModuleFileName(std::string* path) {
    return Win32VersionResource().GetModuleFileName(path);
}

bool Win32VersionResource::QueryValue(const std::string& modulePath, const std::string& query,
                                      std::string* value) {
    const std::wstring file = Widen(modulePath);
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    if (size == 0) return false;
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return false;
    void* text = nullptr;
    UINT units = 0;
    if (!VerQueryValueW(block.data(), Widen(query).c_str(), &text, &units) || !text) return false;
    // units counts the terminating zero; never read past the block.
    const auto* begin = static_cast<const unsigned char*>(text);
    if (begin < block.data() || begin >= block.data() + block.size()) return false;
    const size_t room = (block.data() + block.size() - begin) / sizeof(wchar_t);
    *value = Narrow(static_cast<const wchar_t*>(text), units < room ? units : room);
    return true;
}

}  // namespace platform
