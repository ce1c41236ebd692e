// Text helpers: the program keeps UTF-8 std::string inside and converts at the edges.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// printf-style formatting of the product's fixed formats. On Windows the C99 formats of the
// MinGW runtime are the ones checked, not those of the system's C library.
#if defined(_WIN32)
std::string Format(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
#endif
std::string FormatV(const char* fmt, va_list args);

// UTF-16 (zero-terminated, at most maxUnits code units read) to UTF-8. A null pointer gives "".
std::string Utf16ToUtf8(const uint16_t* text, size_t maxUnits = SIZE_MAX);
std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);

// One byte of Windows-1252 (the ANSI code page) to UTF-8.
std::string Windows1252ToUtf8(const std::string& bytes);

// "%02X.%02X.%02X.%02X.%02X.%02X"
std::string MacText(const uint8_t bytes[6]);

}  // namespace platform
