#include <windows.h>

#include <vector>

#include "platform/win32/Win32Platform.h"

namespace platform {

long Win32Registry::QueryLocalMachineString(const std::string& key, const std::string& valueName,
                                            char16_t* buffer, size_t capacity) {
    if (capacity == 0) return kRegistryMoreData;
    const std::wstring wideKey = Widen(key);
    const std::wstring wideName = Widen(valueName);
    // RegGetValueW terminates what it returns; an expandable string stays unexpanded.
    constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_NOEXPAND;
    DWORD bytes = static_cast<DWORD>(capacity * sizeof(wchar_t));
    LSTATUS status =
        RegGetValueW(HKEY_LOCAL_MACHINE, wideKey.c_str(), wideName.c_str(), kFlags, nullptr, buffer, &bytes);
    if (status == ERROR_SUCCESS) {
        buffer[capacity - 1] = 0;
        return kRegistryOk;
    }
    if (status != ERROR_MORE_DATA) {
        buffer[0] = 0;
        return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND ? kRegistryNotFound : status;
    }
    // The buffer's content is undefined on ERROR_MORE_DATA: read the whole value and hand back
    // its start, as the other backends do.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::vector<wchar_t> whole(bytes / sizeof(wchar_t) + 1);
        bytes = static_cast<DWORD>(whole.size() * sizeof(wchar_t));
        status = RegGetValueW(HKEY_LOCAL_MACHINE, wideKey.c_str(), wideName.c_str(), kFlags, nullptr,
                              whole.data(), &bytes);
        if (status == ERROR_MORE_DATA) continue;  // the value grew in between
        if (status != ERROR_SUCCESS) break;
        whole.back() = 0;
        return CopyRegistryString(std::u16string(whole.begin(), whole.begin() + wcslen(whole.data())), buffer,
                                  capacity);
    }
    buffer[0] = 0;
    return status == ERROR_FILE_NOT_FOUND ? kRegistryNotFound : status;
}

}  // namespace platform
