/*
 * Reads, writes and deletes string values under HKEY_LOCAL_MACHINE, turning the expected Win32
 * statuses into kRegistry codes and passing others through. A read tries the caller's buffer first
 * and turns to a larger one of its own only when the value does not fit. Writing and deleting set
 * *error only when they fail.
 */
#include <windows.h>

#include <vector>

#include "platform/win32/Win32Platform.h"

namespace platform {

long Win32Registry::QueryLocalMachineString(const std::string& key, const std::string& valueName,
                                            char16_t* buffer, size_t capacity) {
    // Without room for a terminator, the writes to buffer[0] and buffer[capacity - 1] below would
    // fall outside the buffer.
    if (capacity == 0) return kRegistryMoreData;
    const std::wstring wideKey = Widen(key);
    const std::wstring wideName = Widen(valueName);
    // RegGetValueW terminates what it returns; an expandable string stays unexpanded.
    constexpr DWORD kFlags = RRF_RT_REG_SZ | RRF_NOEXPAND;
    // Sizes are in bytes here: a capacity of 10 is passed as 20. On ERROR_MORE_DATA the call
    // leaves the size it needs in bytes.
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
        // One unit more than asked for: 20 bytes give 20 / 2 + 1 = 11 units.
        std::vector<wchar_t> whole(bytes / sizeof(wchar_t) + 1);
        bytes = static_cast<DWORD>(whole.size() * sizeof(wchar_t));
        status = RegGetValueW(HKEY_LOCAL_MACHINE, wideKey.c_str(), wideName.c_str(), kFlags, nullptr,
                              whole.data(), &bytes);
        // bytes now holds the new size for the next attempt; after four the read gives up with an
        // empty string.
        if (status == ERROR_MORE_DATA) continue;  // the value grew in between
        if (status != ERROR_SUCCESS) break;
        whole.back() = 0;
        // wcslen ends the text at its first NUL, leaving out the terminator and the spare unit.
        return CopyRegistryString(std::u16string(whole.begin(), whole.begin() + wcslen(whole.data())), buffer,
                                  capacity);
    }
    buffer[0] = 0;
    return status == ERROR_FILE_NOT_FOUND ? kRegistryNotFound : status;
}

long Win32Registry::SetLocalMachineString(const std::string& key, const std::string& valueName,
                                          const std::string& utf8, std::string* error) {
    const std::wstring value = Widen(utf8);
    // Checked before the key is touched, so a refused value creates nothing.
    if (value.find(L'\0') != std::wstring::npos) {
        *error = "a value holds no NUL character";
        return kRegistryBadValue;
    }
    HKEY handle = nullptr;
    // Opens the key, or creates it if missing.
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, Widen(key).c_str(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &handle, nullptr);
    if (status == ERROR_SUCCESS) {
        // The size counts the terminator: "abc" is (3 + 1) * 2 = 8 bytes.
        status = RegSetValueExW(handle, Widen(valueName).c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(handle);
    }
    if (status == ERROR_SUCCESS) return kRegistryOk;
    *error = Win32ErrorText(static_cast<unsigned long>(status));
    return status == ERROR_ACCESS_DENIED ? static_cast<long>(kRegistryDenied) : status;
}

long Win32Registry::DeleteLocalMachineValue(const std::string& key, const std::string& valueName,
                                            std::string* error) {
    // A value or key that is already gone counts as deleted, so a repeated call succeeds.
    const LSTATUS status =
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, Widen(key).c_str(), Widen(valueName).c_str());
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND)
        return kRegistryOk;
    *error = Win32ErrorText(static_cast<unsigned long>(status));
    return status == ERROR_ACCESS_DENIED ? static_cast<long>(kRegistryDenied) : status;
}

}  // namespace platform
