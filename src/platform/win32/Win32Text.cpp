/*
 * Moves text between UTF-8 and UTF-16 through the shared converters, changing only the character
 * type on the Windows side.
 */
#include <windows.h>

#include "platform/Text.h"
#include "platform/win32/Win32Platform.h"

namespace platform {

std::wstring Widen(const std::string& text) {
    std::u16string wide = Utf8ToUtf16(text);
    return std::wstring(wide.begin(), wide.end());
}

std::string Narrow(const wchar_t* text, size_t maxUnits) {
    // The cast below needs both types equally wide.
    static_assert(sizeof(wchar_t) == sizeof(uint16_t));
    return Utf16ToUtf8(reinterpret_cast<const uint16_t*>(text), maxUnits);
}

}  // namespace platform
